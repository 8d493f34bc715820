// SPDX-License-Identifier: GPL-3.0-or-later
#include "form2.h"

#include "accessible.h"
#include "appearance.h"
#include "buildinfo.h"
#include "layout.h"

#include <QKeyEvent>
#include <QLabel>

namespace ui {

// Form2Load calls this to fill Label2; the version itself is fixed at build time by
// KAVRIN_VERSION.
QString VersionLine()
{
    return Caption(captions::VersionLine(KAVRIN_VERSION));
}

Form2::Form2() : QWidget(nullptr, FixedWindowFlags())
{
    using namespace form2;
    InstallAccessibleFactory();
    setObjectName(QStringLiteral("Form2"));
    // Closing deletes the object, so it must be created with new. Form1's QPointer form2_ then
    // becomes null by itself.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Caption(captions::Form2Title));
    setWindowIcon(ApplicationIcon());
    // Only the size of ClientArea is used here; CentreOnScreen is called last, once the size is
    // fixed.
    setFixedSize(ToPixels(ClientArea).size());

    const QFont regular = UiFont(RegularPoints);
    setFont(regular);
    AddLabel(this, QStringLiteral("Label1"), Label1, Caption(captions::Form2Label1),
             UiFont(AboutTitlePoints, true));
    label2_ = AddLabel(this, QStringLiteral("Label2"), Label2, QString(), regular);
    label2_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    AddLine(this, QStringLiteral("Line1"), form2::Line1);
    AddLabel(this, QStringLiteral("Label3"), Label3, QString::fromUtf8(KAVRIN_MAKER_CREDIT), regular);
    AddLabel(this, QStringLiteral("Label4"), Label4, Caption(captions::HomepagePrefix) + QString::fromUtf8(KAVRIN_HOMEPAGE),
             regular);
    AddLabel(this, QStringLiteral("Label5"), Label5, Caption(captions::EmailPrefix) + QString::fromUtf8(KAVRIN_EMAIL),
             regular);

    // Must come after label2_ is assigned, because Form2Load dereferences it.
    Form2Load();
    CentreOnScreen(*this);
}

void Form2::keyPressEvent(QKeyEvent *event)
{
    // Escape is the keyboard's close button for a window without buttons.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // With WA_DeleteOnClose, close() defers the deletion to the event loop, so the object
        // outlives this handler.
        close();
        return;
    }
    // Escape with a modifier, such as Shift+Escape, also ends up here.
    QWidget::keyPressEvent(event);
}

void Form2::Form2Load()
{
    label2_->setText(VersionLine());
    FitCaption(*label2_);
}

} // namespace ui
