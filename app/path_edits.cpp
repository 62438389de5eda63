/*
 * Joins a line edit and a button into one widget and passes the edit's signals on as its own. The
 * button and the shortcut both end in Browse, which writes the chosen path through setText, so it
 * reaches listeners by textChanged just as typed text does. The filter function at the end stands
 * apart: it builds lists that setNameFilters can take.
 */
#include "path_edits.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QShortcut>
#include <QStyle>

TPathEdit::TPathEdit(Kind kind, QWidget* parent)
    : QWidget(parent), FKind(kind), FEdit(new QLineEdit(this)), FButton(new QToolButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(FEdit);
    layout->addWidget(FButton);
    FButton->setIcon(style()->standardIcon(kind == Kind::File ? QStyle::SP_DialogOpenButton : QStyle::SP_DirOpenIcon));
    // Reached with Tab and pressed with Space, as every other button; a
    // screen reader names it.
    FButton->setFocusPolicy(Qt::StrongFocus);
    FButton->setAccessibleName(kind == Kind::File ? tr("Vybrat soubor") : tr("Vybrat adresář"));
    FButton->setToolTip(FButton->accessibleName());
    // Alt+Down in the field opens the chooser too.
    auto* browse = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), FEdit, nullptr, nullptr, Qt::WidgetShortcut);
    connect(browse, &QShortcut::activated, this, &TPathEdit::Browse);
    // Focus given to the widget as a whole lands in the field, ready for typing.
    setFocusProxy(FEdit);
    connect(FEdit, &QLineEdit::textChanged, this, &TPathEdit::textChanged);
    connect(FEdit, &QLineEdit::returnPressed, this, &TPathEdit::returnPressed);
    connect(FButton, &QToolButton::clicked, this, &TPathEdit::Browse);
}

void TPathEdit::Browse()
{
    const QString start = FEdit->text().isEmpty() ? QString() : QFileInfo(FEdit->text()).absolutePath();
    QString chosen;
    if (FKind == Kind::File) {
        QFileDialog dialog(window(), QString(), start);
        // With AnyFile the name need not exist yet, although the dialog is an opening one.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilters(FFilters);
        if (!FEdit->text().isEmpty())
            dialog.selectFile(FEdit->text());
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    } else {
        chosen = QFileDialog::getExistingDirectory(window(), QString(), FEdit->text());
    }
    // Cancelling leaves the choice empty, and the old text stays.
    if (!chosen.isEmpty())
        FEdit->setText(chosen);
}

QStringList QtNameFilters(const QString& pipeFilter)
{
    const QStringList parts = pipeFilter.split(u'|');
    QStringList filters;
    // Texts and patterns alternate: "Archives (*.a)|*.a;*.b|All|*.*" splits into four parts and
    // gives "Archives (*.a *.b)" and "All (*)". A last text without a pattern is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i];
        if (const int open = text.indexOf(u'('); open >= 0)
            text = text.left(open).trimmed();
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        // "*.*" means every file on Windows; here it would ask for a dot.
        for (QString& p : patterns)
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        filters << text + QLatin1String(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}
