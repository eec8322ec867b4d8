// The About window: logo, the calling window's caption, edition, version, program
// file, an optional text, and the product's web page.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace suite {

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    TfmAbout(const QString& caption, const QString& programPath, const QString& text, QWidget* parent = nullptr);

    QLabel* imgQuorvane = nullptr;
    QLabel* lbCaption = nullptr;
    QLabel* lbVersion = nullptr;
    QLabel* lbProgram = nullptr;
    QLabel* lbText = nullptr;
    QLabel* linkWebSite = nullptr;
    QPushButton* btOK = nullptr;
};

}  // namespace suite
