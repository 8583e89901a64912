// AboutTOVEL called from a Qt Widgets program, as callers do: the library
// loaded by dlopen, the box found while it is open with
// QApplication::activeModalWidget() and closed by the test as a user would.
// Runs on the offscreen platform.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "tovel_library.h"
#include "version.h"

using tovel::test::TovelLibrary;

// Checked at compile time, so that comparing the call's result with TOVEL_ABOUT_OK also compares
// it with the code Qt gives for its OK button.
static_assert(TOVEL_ABOUT_OK == QMessageBox::Ok, "the header names the toolkit's OK code");

namespace {

// What the box looked like while it was open.
struct SeenBox {
    QWidget* parent = nullptr;
    bool modal = false;
    Qt::WindowModality modality = Qt::NonModal;
    QString caption;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::StandardButtons standard_buttons;
    // Counts custom buttons too, which standard_buttons alone would not reveal.
    qsizetype buttons = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Recorded apart from the icon, because a box with a custom pixmap still reports NoIcon.
    bool icon_pixmap = false;
    bool extras = false;  // informative or detailed text, a check box
    QString owner_input;  // the owner's line edit after a key was typed at it
};

// A window with a focused line edit, shown and active.
struct Owner {
    Owner()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        window.show();
        window.activateWindow();
        edit->setFocus();
    }
    QWidget window;
    // Has no parent until the constructor adds it to the layout; from then on the window owns and
    // deletes it.
    QLineEdit* edit = new QLineEdit;
};

using Close = std::function<void(QMessageBox&)>;

// Watches the GUI thread's event loops (the box's own nested one included)
// for a modal widget; the first one seen is recorded and closed with `close`.
// Where no box may appear, it turns a wrongly shown box into a failure
// instead of a hang.
class BoxWatch {
public:
    BoxWatch(Close close, QLineEdit* owner_edit = nullptr) : close_(std::move(close)), owner_edit_(owner_edit)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        // A zero interval fires whenever the running event loop has no other events waiting, so
        // the box's nested loop reaches look() soon after the box opens.
        timer_.start(0);
    }
    // Stays empty if the modal widget was not a QMessageBox, while saw_any_modal() is true for
    // either.
    const std::optional<SeenBox>& seen() const { return seen_; }
    bool saw_any_modal() const { return saw_modal_; }

private:
    void look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before anything else, so that events run while keys are typed or the box closes
        // cannot enter look() again.
        timer_.stop();
        saw_modal_ = true;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        SeenBox seen;
        seen.parent = box->parentWidget();
        seen.modal = box->isModal();
        seen.modality = box->windowModality();
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.format = box->textFormat();
        seen.standard_buttons = box->standardButtons();
        seen.buttons = box->buttons().size();
        seen.icon = box->icon();
        seen.icon_pixmap = !box->iconPixmap().isNull();
        seen.extras = !box->informativeText().isEmpty() || !box->detailedText().isEmpty() || box->checkBox();
        if (owner_edit_) {
            // Sent to the window rather than to the line edit itself: window input passes Qt's
            // modality check, which a key delivered straight to the widget would skip.
            QTest::keyClick(owner_edit_->window()->windowHandle(), Qt::Key_X);
            seen.owner_input = owner_edit_->text();
        }
        // Stored before the box is closed, since closing it lets the blocked AboutTOVEL call
        // return to the test.
        seen_ = seen;
        close_(*box);
    }

    Close close_;
    QPointer<QLineEdit> owner_edit_;
    QTimer timer_;
    std::optional<SeenBox> seen_;
    bool saw_modal_ = false;
};

void close_by_key(QMessageBox& box, Qt::Key key)
{
    QTest::keyClick(box.windowHandle(), key);
}

}  // namespace

// Lets a Close be a column of a test's data table; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Close)

class AboutBoxTest : public QObject {
    Q_OBJECT

private:
    // Kept out of the slots, because Qt Test would run a private slot of this name as a test.
    void add_libraries()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("hardware build") << QString(TOVEL_HARDWARE_LIBRARY);
        QTest::newRow("simulated build") << QString(TOVEL_SIM_LIBRARY);
    }

private slots:
    void showsModalBoxOverTheFocusedWindow_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<Close>("close");
        const Close ok_button = [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); };
        QTest::newRow("hardware build, OK button") << QString(TOVEL_HARDWARE_LIBRARY) << ok_button;
        QTest::newRow("simulated build, OK button") << QString(TOVEL_SIM_LIBRARY) << ok_button;
        QTest::newRow("Enter") << QString(TOVEL_HARDWARE_LIBRARY)
                               << Close([](QMessageBox& box) { close_by_key(box, Qt::Key_Return); });
        // Qt makes a box's only button its escape button as well, so this row and the close button
        // row must also give the OK code.
        QTest::newRow("Escape") << QString(TOVEL_HARDWARE_LIBRARY)
                                << Close([](QMessageBox& box) { close_by_key(box, Qt::Key_Escape); });
        QTest::newRow("close button") << QString(TOVEL_HARDWARE_LIBRARY)
                                      << Close([](QMessageBox& box) { box.close(); });
    }

    void showsModalBoxOverTheFocusedWindow()
    {
        QFETCH(QString, library);
        QFETCH(Close, close);
        TovelLibrary lib(library.toStdString());
        Owner owner;
        // Activation may arrive only through the event loop; without this wait the call could find
        // no active window and return 0.
        QVERIFY(QTest::qWaitForWindowActive(&owner.window));

        // Must exist before the call, which does not return until something closes the box.
        BoxWatch watch(close, owner.edit);
        const int32_t result = TOVEL_EXPORT(lib, AboutTOVEL)();

        // Leaves the test on failure, so the optional is never dereferenced while empty.
        QVERIFY2(watch.seen(), "no message box was shown");
        const SeenBox& box = *watch.seen();
        QCOMPARE(box.parent, &owner.window);
        QVERIFY(box.modal);
        QCOMPARE(box.modality, Qt::WindowModal);
        QCOMPARE(box.caption, QString("About TOVEL.DLL"));
        QCOMPARE(box.text, QString("    TOVEL.DLL ver " TOVEL_VERSION_MAJOR_MINOR "\n"
                                   "\n"
                                   "      Direct PC hardware access\n"
                                   "for any program that calls by name"));
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.standard_buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.buttons, 1);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QVERIFY(!box.icon_pixmap);
        QVERIFY(!box.extras);
        QCOMPARE(result, TOVEL_ABOUT_OK);

        // The owner took no input while the box was open, and takes it again now.
        QCOMPARE(box.owner_input, QString());
        QTest::keyClick(owner.window.windowHandle(), Qt::Key_Y);
        // Just "y", not "xy": the X typed while the box was open was dropped, not held back until
        // it closed.
        QCOMPARE(owner.edit->text(), QString("y"));
    }

    void workerThreadGetsNothing_data() { add_libraries(); }

    void workerThreadGetsNothing()
    {
        QFETCH(QString, library);
        TovelLibrary lib(library.toStdString());
        Owner owner;
        QVERIFY(QTest::qWaitForWindowActive(&owner.window));
        const auto about = TOVEL_EXPORT(lib, AboutTOVEL);

        BoxWatch watch([](QMessageBox& box) { box.close(); });
        // Starts at a value other than the expected 0, so that a 0 can only come from the call.
        int32_t result = -1;
        std::thread worker([&] { result = about(); });
        worker.join();
        // join() kept the GUI thread from running events, so this is the watch's first chance to
        // notice a box.
        QCoreApplication::processEvents();

        QCOMPARE(result, 0);
        QVERIFY(!watch.saw_any_modal());
    }

    void noFocusedWindowGetsNothing_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("window_shown_and_hidden");
        QTest::newRow("hardware build, no window") << QString(TOVEL_HARDWARE_LIBRARY) << false;
        QTest::newRow("simulated build, no window") << QString(TOVEL_SIM_LIBRARY) << false;
        QTest::newRow("window hidden again") << QString(TOVEL_HARDWARE_LIBRARY) << true;
    }

    void noFocusedWindowGetsNothing()
    {
        QFETCH(QString, library);
        QFETCH(bool, window_shown_and_hidden);
        TovelLibrary lib(library.toStdString());
        // Created only for the hidden window row; the other rows run with no window of their own.
        std::unique_ptr<Owner> owner;
        if (window_shown_and_hidden) {
            owner = std::make_unique<Owner>();
            QVERIFY(QTest::qWaitForWindowActive(&owner->window));
            owner->window.hide();
        }
        // Runs events until no window is active, since hiding the window may not clear that at
        // once.
        QTRY_VERIFY(!QApplication::activeWindow());

        BoxWatch watch([](QMessageBox& box) { box.close(); });
        QCOMPARE(TOVEL_EXPORT(lib, AboutTOVEL)(), 0);
        QVERIFY(!watch.saw_any_modal());
    }
};

// Supplies main() with the application object that the widgets need before any test runs.
QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
