// The About box, shown by the port library's AboutTOVEL through this module.
// Only the GUI thread of a QApplication owns windows; any other caller, and
// a GUI thread without an active window, gets 0 and sees nothing.
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <QWidget>

#include <cstdint>
#include <type_traits>

#include "about_module.h"
#include "version.h"

namespace {

// Four lines joined by single line feeds, none after the last.
QString about_text()
{
    return QString::fromUtf8("    TOVEL.DLL ver " TOVEL_VERSION_MAJOR_MINOR "\n"
                             "\n"
                             "      Direct PC hardware access\n"
                             "for any program that calls by name");
}

// The top-level window that has the keyboard focus. activeWindow() rather
// than focusWidget()->window(): an active window none of whose widgets takes
// focus still has the keyboard focus itself.
QWidget* focused_window()
{
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    return QApplication::activeWindow();
}

std::int32_t show_box(QWidget* owner)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8("About TOVEL.DLL"), about_text(),
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);  // the blanks and line feeds as they are
    box.setWindowModality(Qt::WindowModal);  // the owner takes no input while the box is open
    return box.exec();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t tovel_about_box() noexcept
{
    try {
        QWidget* owner = focused_window();
        return owner ? show_box(owner) : 0;
    } catch (...) {
        return 0;
    }
}

// The library resolves the entry with the type it declares.
static_assert(std::is_same_v<decltype(&tovel_about_box), tovel::about::Entry>);
