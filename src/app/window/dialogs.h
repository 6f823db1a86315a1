// The tool's three small windows: the output format dialog, the progress dialog of a batch
// run and the about dialog. They show and collect values; the commands behind their buttons
// belong to the tool's logic and come in as callbacks.
#pragma once

#include "app/tool/watermark_tool.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace korvo {

/// Centres a window on the screen that holds its owner (or the primary screen).
void CentreOnScreen(QWidget& Window);

/// "设置输出格式": the format list, "品质:", "平滑:", the WebP lossless box and the box
/// "无损模式 (仅限 JPEG)", then "缩小至:" and "元数据:"; "保存设置" hands the values to OnSave,
/// which saves them and answers whether the dialog closes. The close box saves nothing. Only
/// the options of the chosen format are enabled (FormatOptionsOf), and "品质:" shows and edits
/// the chosen format's own quality.
class TFormatDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFormatDialog(QWidget* Owner);
    /// Shows the values: a FormatIndex outside the list selects nothing; spins limit values
    /// to their ranges.
    void SetChoice(const TOutputFormat& Choice);
    TOutputFormat Choice() const;

    std::function<bool(const TOutputFormat&)> OnSave;

    QComboBox* FormatList() const { return FComboBox1; }
    QSpinBox* QualitySpin() const { return FRzSpinEdit1; }
    QSpinBox* SmoothingSpin() const { return FRzSpinEdit2; }
    QPushButton* SaveButton() const { return FButton1; }
    QCheckBox* LosslessBox() const { return FLosslessBox; }
    /// "缩小至": the size outputs fit inside ("1024", "1600x1200", empty); "元数据": keep all,
    /// drop the GPS position, drop all but the colour profile.
    QLineEdit* ResizeEdit() const { return FResizeEdit; }
    QComboBox* MetadataList() const { return FMetadataList; }
    QCheckBox* KeepBlocksBox() const { return FKeepBlocksBox; }

private:
    QComboBox* FComboBox1;
    QSpinBox* FRzSpinEdit1;
    QSpinBox* FRzSpinEdit2;
    QCheckBox* FLosslessBox;
    QCheckBox* FKeepBlocksBox;
    QPushButton* FButton1;
    QLineEdit* FResizeEdit = nullptr;
    QComboBox* FMetadataList = nullptr;
    TOutputFormat FChoice;
    bool FShowing = false;
    void AddOutputOptions(QVBoxLayout& Layout);
    void ShowChoice();
};

/// The note of the progress dialog while the run is under way.
constexpr const char* RunningNote = "系统正在操作,请稍候......";

/// "图片输出信息": one line per picture and "停止", which runs OnStop (Esc too). Shown without
/// blocking during a batch run; at its end Finish puts the summary in place of the note and
/// the button, now "关闭", closes it.
class TProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit TProgressDialog(QWidget* Owner);
    void AddLine(const std::string& Line);
    void ClearLines();
    void Finish(const std::string& Summary);
    bool Finished() const { return FFinished; }

    std::function<void()> OnStop;

    QListWidget* List() const { return FListBox1; }
    QToolButton* StopButton() const { return FStopButton; }
    QLabel* Note() const { return FNote; }

public slots:
    void reject() override;

private:
    QLabel* FNote;
    QListWidget* FListBox1;
    QToolButton* FStopButton;
    bool FFinished = false;
};

/// "欢迎使用Korvo绿色软件(无插件)": the product, its maker, support, a statement, two links and
/// the blinking, underlined "关闭".
class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    /// HelpUrl is the first link's target (the local manual); empty hides nothing, the link
    /// then points at the project page.
    TAboutDialog(QWidget* Owner, const QString& HelpUrl = {});

    QLabel* CloseLabel() const { return FCloseLabel; }
    QTimer* BlinkTimer() const { return FBlink; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QLabel* FCloseLabel;
    QTimer* FBlink;
    bool FBlinkOn = true;
};

} // namespace korvo
