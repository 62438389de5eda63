// An edit with a browse button: for a file name (file-open dialog) or for a
// folder (folder chooser). The chosen full path replaces the text.
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

class TPathEdit : public QWidget {
    Q_OBJECT
public:
    enum class Kind { File, Directory };
    TPathEdit(Kind kind, QWidget* parent = nullptr);

    QString text() const { return FEdit->text(); }
    void setText(const QString& text) { FEdit->setText(text); }
    QLineEdit* lineEdit() const { return FEdit; }
    QToolButton* button() const { return FButton; }
    // Qt name filters of the file-open dialog ("Archivy (*.zlb)" ...).
    void setNameFilters(const QStringList& filters) { FFilters = filters; }
    QStringList nameFilters() const { return FFilters; }

signals:
    void textChanged(const QString& text);
    void returnPressed();

private:
    void Browse();

    Kind FKind;
    QLineEdit* FEdit;
    QToolButton* FButton;
    QStringList FFilters;
};

// Turns a "Text (pattern)|pattern|..." filter into Qt's "Text (pattern)"
// list; the Windows "*.*" (every file) becomes "*".
QStringList QtNameFilters(const QString& pipeFilter);
