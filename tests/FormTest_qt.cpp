// What Qt itself draws of the main window: the font and whether every text
// fits its designed box, the pixel ratio, the window's settings, real mouse
// and key events, and the message box. Runs at 100 % and, in a second run,
// at QT_SCALE_FACTOR=1.5.
#include "Form1Layout.h"
#include "FormFixture.h"
#include "HookGuard.h"
#include "TestDir.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"
#include "widgets/WidgetsTesting_qt.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetrics>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <QSessionManager>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qsessionmanager_p.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformsessionmanager.h>
#include <qpa/qwindowsysteminterface.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using widgets::qt::WidgetOf;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <class W>
W& As(const TControl& control)
{
    auto* widget = qobject_cast<W*>(WidgetOf(control));
    if (widget == nullptr)
        qFatal("%s is not drawn by the expected widget", control.Name().c_str());
    return *widget;
}

const TControl* ControlNamed(const TWinControl& parent, std::string_view name)
{
    for (const auto& child : parent.Children()) {
        if (child->Name() == name)
            return child.get();
        if (const auto* container = dynamic_cast<const TWinControl*>(child.get()))
            if (const TControl* found = ControlNamed(*container, name))
                return found;
    }
    return nullptr;
}

// A text and the box it must fit in, in designed pixels.
struct Box {
    QString what;
    QString text;
    int width;
    int height;
    bool wrapped;
};

// Where the text is cut off, or nothing when it fits.
std::optional<QString> Clipped(const QFont& font, const Box& box)
{
    const QFontMetrics metrics(font);
    const QRect needed = box.wrapped
        ? metrics.boundingRect(QRect(0, 0, box.width, 10000), Qt::TextWordWrap, box.text)
        : QRect(0, 0, metrics.horizontalAdvance(box.text), metrics.height());
    if (needed.width() <= box.width && needed.height() <= box.height)
        return std::nullopt;
    return QStringLiteral("%1 needs %2x%3 in %4x%5: \"%6\"")
        .arg(box.what)
        .arg(needed.width())
        .arg(needed.height())
        .arg(box.width)
        .arg(box.height)
        .arg(box.text);
}

class GlyphsOnDialogButtons : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// Input as a user gives it: queued by the platform and delivered from the
// event loop, not sent straight to a widget.
QPointF NativePosition(const QWindow& window, const QPointF& position)
{
    return position * window.devicePixelRatio();
}

void QueueClick(const QWidget& widget)
{
    QWindow* window = widget.window()->windowHandle();
    const QPointF local = widget.mapTo(widget.window(), QPointF(widget.rect().center()));
    const QPointF native = NativePosition(*window, local);
    const QPointF global = NativePosition(*window, window->mapToGlobal(local));
    QWindowSystemInterface::handleMouseEvent(window, native, global, Qt::LeftButton, Qt::LeftButton,
                                             QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(window, native, global, Qt::NoButton, Qt::LeftButton,
                                             QEvent::MouseButtonRelease);
}

// Two clicks in quick succession at `at` in `widget`: the second press
// comes to the widget as a double click.
void QueueDoubleClick(const QWidget& widget, const QPoint& at)
{
    QWindow* window = widget.window()->windowHandle();
    const QPointF local = widget.mapTo(widget.window(), QPointF(at));
    const QPointF native = NativePosition(*window, local);
    const QPointF global = NativePosition(*window, window->mapToGlobal(local));
    for (int click = 0; click < 2; ++click) {
        QWindowSystemInterface::handleMouseEvent(window, native, global, Qt::LeftButton, Qt::LeftButton,
                                                 QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent(window, native, global, Qt::NoButton, Qt::LeftButton,
                                                 QEvent::MouseButtonRelease);
    }
}

void QueueKey(QWindow* window, Qt::Key key, const QString& text)
{
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, text);
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, text);
}

// Lets the event loop deliver everything the platform has queued.
void DeliverQueued()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Each paint of a widget, with the time it took and how many steps of the
// run had passed by then; paints can be made slow.
class PaintLog : public QObject {
public:
    struct Paint {
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point end;
        int steps;
    };

    PaintLog(QWidget& widget, const int& steps, std::chrono::milliseconds delay = {})
        : widget_(widget), steps_(steps), delay_(delay)
    {
        widget_.installEventFilter(this);
    }
    ~PaintLog() override { widget_.removeEventFilter(this); }

    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* /*receiver*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(delay_);
            paints.push_back({start, std::chrono::steady_clock::now(), steps_});
        }
        return false;
    }

private:
    QWidget& widget_;
    const int& steps_;
    std::chrono::milliseconds delay_;
};

// A FIFO with a writer waiting in open() until someone opens it to read:
// whoever does lets the writer through, and it waits for the next reader.
class WaitingFifoWriter {
public:
    explicit WaitingFifoWriter(std::filesystem::path fifo) : fifo_(std::move(fifo))
    {
        made_ = ::mkfifo(fifo_.c_str(), 0644) == 0;
        if (made_)
            writer_ = std::thread([this] { Serve(); });
    }
    // Opens the FIFO once itself, so that the writer ends.
    ~WaitingFifoWriter()
    {
        if (!made_)
            return;
        stop_ = true;
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (fd >= 0)
            ::close(fd);
    }
    WaitingFifoWriter(const WaitingFifoWriter&) = delete;
    WaitingFifoWriter& operator=(const WaitingFifoWriter&) = delete;

    bool Made() const { return made_; }
    // A reader other than the destructor came.
    int Readers() const { return readers_; }

private:
    void Serve()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);  // a reader gone before the write
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            if (!stop_)
                ++readers_;
            [[maybe_unused]] const ssize_t written = ::write(fd, "GIF89a", 6);
            ::close(fd);
        }
    }

    std::filesystem::path fifo_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> readers_{0};
    std::thread writer_;
};

// Where the application's session manager sends what it is told. Qt
// exports no type information of its private part, which the sanitizer's
// check of a dynamic type would need.
__attribute__((no_sanitize("vptr"))) QPlatformSessionManager*& PlatformPartOf(QSessionManager& manager)
{
    return static_cast<QSessionManagerPrivate*>(QObjectPrivate::get(&manager))->platformSessionManager;
}

// The session manager of a desktop as Qt's platform part speaks to it:
// counts the times the application asked to interact and refused the
// session's end. Stands in for the application's own while it lives.
class RecordingSessionManager : public QPlatformSessionManager {
public:
    RecordingSessionManager() : QPlatformSessionManager(QString(), QString())
    {
        manager_ = QGuiApplicationPrivate::instance()->session_manager;
        if (manager_ != nullptr)
            replaced_ = std::exchange(PlatformPartOf(*manager_), this);
    }
    ~RecordingSessionManager() override
    {
        if (manager_ != nullptr)
            PlatformPartOf(*manager_) = replaced_;
    }
    RecordingSessionManager(const RecordingSessionManager&) = delete;
    RecordingSessionManager& operator=(const RecordingSessionManager&) = delete;

    // As at a logout: the application is asked to save what it has.
    void AskToEnd()
    {
        ++asked;
        appCommitData();
    }

    bool allowsInteraction() override
    {
        ++interactions;
        return true;
    }
    void cancel() override { ++cancels; }

    int asked = 0, interactions = 0, cancels = 0;

private:
    QSessionManager* manager_ = nullptr;
    QPlatformSessionManager* replaced_ = nullptr;
};

}  // namespace

// The URLs that the application asked the desktop to open.
class LaunchLog : public QObject {
    Q_OBJECT

public:
    LaunchLog()
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    ~LaunchLog() override
    {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }

private:
    static constexpr const char* kSchemes[] = {"http", "https", "file", "mailto"};
};

class FormQtTest : public QObject {
    Q_OBJECT

private:
    // Made anew for each test.
    std::unique_ptr<formtest::FormFixture> fixture;
    TForm1* form = nullptr;  // the fixture's, once made
    QStringList boxesSeen;

    TForm1& MakeForm()
    {
        form = &fixture->MakeForm();
        return *form;
    }

    bool MakeShownFormOfThreeLocos()
    {
        fixture->WriteLocos({"QK_110a", "QK_110b", "QK_110c"});
        return formtest::ShowOnScreen(MakeForm());
    }

private slots:
    void init()
    {
        fixture = std::make_unique<formtest::FormFixture>();
        boxesSeen.clear();
        // A guard: no test waits for a user, whatever it expects.
        widgets::testing::SetMessageBoxObserver(
            [this](const std::string& text, const std::string&) { boxesSeen << Q(text); });
    }

    void cleanup()
    {
        form = nullptr;
        fixture.reset();
    }

    void fontIsTheDesignedOneOrItsStandIn()
    {
        MakeForm();
        const QFontInfo info(WidgetOf(*form->Label1)->font());
        const QStringList expected = {"MS Sans Serif", "Liberation Sans"};
        QVERIFY2(expected.contains(info.family()), qPrintable(info.family()));
        QCOMPARE(info.pixelSize(), 11);
        QCOMPARE(WidgetOf(*form->ListBox1)->font(), WidgetOf(*form->Label1)->font());
        QCOMPARE(WidgetOf(*form->EndeButton)->font(), WidgetOf(*form->Label1)->font());
    }

    void everyTextFitsItsDesignedBox()
    {
        MakeForm();
        const QFont font = WidgetOf(*form)->font();
        QList<Box> boxes;
        for (const TControlLayout& c : Form1Layout().Controls) {
            if (c.Caption.empty() || c.Kind == TControlKind::ckPanel)
                continue;
            Box box{Q(c.Name), Q(c.Caption), c.Bounds.Width, c.Bounds.Height, c.WordWrap};
            if (c.Kind == TControlKind::ckButton) {
                // The button's own margins and frame take their share.
                const int margin = WidgetOf(*form->TSButton)->style()->pixelMetric(QStyle::PM_ButtonMargin);
                box.width -= 2 * margin;
            }
            boxes << box;
        }
        // The status lines start empty; each must fit between its left edge
        // and the panel's bevel.
        const TRect status = form->Label3->BoundsRect();
        const int room = form->Panel1->BoundsRect().Width - 1 - status.Left;
        for (const char* line : {"Diese Loks sollten jetzt kompatibel zum MSTS sein:",
                                 "Now these locos should be compatible to MSTS:",
                                 "Diese Loks sollten jetzt kompatibel zum Bin Patch sein:",
                                 "Now these locos should be compatible to bin patch:"})
            boxes << Box{"status line", QString::fromUtf8(line), room, status.Height, false};
        boxes << Box{"list item", "QK_110Bär_lang.ENG", 241, 13, false};

        QStringList clipped;
        for (const Box& box : boxes)
            if (const auto cut = Clipped(font, box))
                clipped << *cut;
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));

        // The labels that draw the wrapped texts agree with the metrics.
        for (const TLabel* label : {form->Label7, form->Label8, form->Label9, form->Label10}) {
            const QLabel& widget = As<QLabel>(*label);
            QVERIFY2(widget.heightForWidth(widget.width()) <= widget.height(), label->Name().c_str());
        }
    }

    void layoutScalesWithTheDevicePixelRatio()
    {
        const qreal ratio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
            : 1.0;
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        QCOMPARE(WidgetOf(*form)->devicePixelRatioF(), ratio);
        QCOMPARE(form->TSButton->BoundsRect(), (TRect{284, 264, 75, 25}));
        QCOMPARE(form->Panel3->BoundsRect().Height, 41);
        const QPixmap drawn = WidgetOf(*form->ListBox1)->grab();
        QCOMPARE(drawn.size(), QSize(qRound(241 * ratio), qRound(153 * ratio)));
        QCOMPARE(QFontInfo(WidgetOf(*form->Label1)->font()).pixelSize(), 11);
    }

    void windowIsASizeableFrameWithoutMenuAtItsDesignedPlace()
    {
        MakeForm();
        QWidget& window = *WidgetOf(*form);
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(flags.testFlag(Qt::Window));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(window.minimumSize() != window.maximumSize());
        QVERIFY(window.findChildren<QMenuBar*>().isEmpty());
        QCOMPARE(window.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
        QCOMPARE(window.windowTitle(), Q(form->Caption()));

        QVERIFY(formtest::ShowOnScreen(*form));
        // The client area is the designed one; whatever frame the window
        // manager draws comes around it, its corner at the designed place.
        const QRect outer = window.frameGeometry();
        QCOMPARE(outer.topLeft(), QPoint(194, 107));
        QCOMPARE(window.size(), QSize(642, 453));
        QCOMPARE(form->ClientRect(), (TRect{0, 0, 642, 453}));
        QCOMPARE(form->BoundsRect(), (TRect{194, 107, outer.width(), outer.height()}));
    }

    void enterOnAFocusedButtonClicksIt()
    {
        fixture->WriteLocos({"QK_110a"});
        MakeForm();
        const struct {
            const TButton* button;
            std::string contents;
        } cases[] = {{form->BPButton, "bin patch variant of QK_110a"}, {form->TSButton, "msts variant of QK_110a"}};
        widgets::testing::RunSoon([this, &cases] {
            for (const auto& c : cases) {
                WidgetOf(*c.button)->setFocus();
                QTest::keyClick(WidgetOf(*c.button), Qt::Key_Return);
                QCOMPARE(fixture->dir.Read("QK_110a.ENG"), c.contents);
            }
            WidgetOf(*form->EndeButton)->setFocus();
            QTest::keyClick(WidgetOf(*form->EndeButton), Qt::Key_Enter);
        });
        QVERIFY(Application != nullptr);
        QCOMPARE(Application->Run(*form), 0);  // "Ende/Exit" ended it
        QVERIFY(!form->Visible());
        QVERIFY(boxesSeen.isEmpty());
    }

    // What a screen reader reads, through Qt's accessibility interface:
    // each list named from the start, the right one by a name the window
    // does not show until a switch sets its label.
    void screenReadersNameEachListByItsLabel()
    {
        fixture->WriteLocos({"QK_110a"});
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        const auto accessible = [](const TControl& control) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(WidgetOf(control));
            return face != nullptr ? std::make_pair(face->role(), face->text(QAccessible::Name))
                                   : std::make_pair(QAccessible::NoRole, QStringLiteral("(none)"));
        };
        const struct {
            const TControl* control;
            QAccessible::Role role;
            QString name;
        } atStart[] = {
            {form->ListBox1, QAccessible::List, QStringLiteral("Loks im aktuellen Verzeichnis:")},
            {form->ListBox2, QAccessible::List, QStringLiteral("Geänderte Loks/Changed locos")},
            {form->TSButton, QAccessible::Button, QStringLiteral("-> MSTS")},
            {form->Label3, QAccessible::StaticText, QString()},
        };
        for (const auto& want : atStart) {
            const auto [role, name] = accessible(*want.control);
            QCOMPARE(role, want.role);
            QCOMPARE(name, want.name);
        }
        // The name is only read, never shown: the status line stays empty.
        QCOMPARE(As<QLabel>(*form->Label3).text(), QString());
        QCOMPARE(As<QListWidget>(*form->ListBox2).count(), 0);

        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        QCOMPARE(accessible(*form->ListBox2).second, QStringLiteral("Diese Loks sollten jetzt kompatibel zum MSTS sein:"));
        QCOMPARE(accessible(*form->ListBox1).second, QStringLiteral("Loks im aktuellen Verzeichnis:"));

        // A label that names another control no longer names the first:
        // that one has its own name again.
        TForm built("Built");
        auto* heading = built.Add<TLabel>("Heading");
        heading->SetCaption("Heading");
        auto* first = built.Add<TListBox>("First");
        first->SetAccessibleName("First list");
        auto* second = built.Add<TListBox>("Second");
        QCOMPARE(accessible(*first).second, QStringLiteral("First list"));
        heading->SetFocusControl(first);
        QCOMPARE(accessible(*first).second, QStringLiteral("Heading"));
        heading->SetFocusControl(second);
        QCOMPARE(accessible(*first).second, QStringLiteral("First list"));
        QCOMPARE(accessible(*second).second, QStringLiteral("Heading"));
    }

    void controlsAreDrawnAsDesigned()
    {
        // The form and its panels are filled with the button face, which a
        // desktop's palette may set apart from the window colour.
        const QPalette system = QApplication::palette();
        const auto restore = qScopeGuard([&system] { QApplication::setPalette(system); });
        QPalette themed = system;
        const QColor face(200, 180, 120);
        themed.setColor(QPalette::Button, face);
        QApplication::setPalette(themed);
        MakeForm();
        for (const TControl* control : std::initializer_list<const TControl*>{form, form->Panel1, form->Panel3})
            QCOMPARE(WidgetOf(*control)->palette().color(QPalette::Window), face);
        for (const TPanel* panel : {form->Panel1, form->Panel3}) {
            const QFrame& frame = As<QFrame>(*panel);
            QCOMPARE(frame.frameShape(), QFrame::Panel);
            QCOMPARE(frame.frameShadow(), QFrame::Raised);
        }
        const QColor red(255, 0, 0);
        for (const TLabel* label : {form->Label9, form->Label10})
            QCOMPARE(As<QLabel>(*label).palette().color(QPalette::WindowText), red);
        QVERIFY(As<QLabel>(*form->Label1).palette().color(QPalette::WindowText) != red);
        QVERIFY(As<QLabel>(*form->Label7).wordWrap());
        QVERIFY(!As<QLabel>(*form->Label1).wordWrap());
        for (const TListBox* list : {form->ListBox1, form->ListBox2}) {
            const QListWidget& widget = As<QListWidget>(*list);
            QCOMPARE(widget.selectionMode(), QAbstractItemView::SingleSelection);
            QVERIFY(!widget.isSortingEnabled());
            QCOMPARE(widget.focusPolicy(), Qt::ClickFocus);  // off the tab chain
        }
    }

    void listRowsAreOneDesignedHeightTall()
    {
        fixture->WriteLocos({"QK_110a", "QK_110b"});
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        QListWidget& list = As<QListWidget>(*form->ListBox1);
        list.doItemsLayout();
        QCOMPARE(list.visualItemRect(list.item(0)).height(), 13);
        QCOMPARE(list.visualItemRect(list.item(1)).top() - list.visualItemRect(list.item(0)).top(), 13);

        // Another height, set after the list was made, is the rows' height.
        TForm built("Built");
        auto* taller = built.Add<TListBox>("Taller");
        taller->SetItemHeight(20);
        taller->AddItem("one", "one");
        taller->AddItem("two", "two");
        QListWidget& tallerList = As<QListWidget>(*taller);
        tallerList.doItemsLayout();
        QCOMPARE(tallerList.visualItemRect(tallerList.item(1)).top() - tallerList.visualItemRect(tallerList.item(0)).top(), 20);
    }

    void applicationIconIsTheMainIcon()
    {
        QVERIFY(Application != nullptr);
        Application->SetIcon("MAINICON");
        QVERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(!QApplication::windowIcon().pixmap(32).isNull());
    }

    // The widgets that Tab reaches, from `start` round to it.
    static QList<QWidget*> TabChainFrom(QWidget* start)
    {
        QList<QWidget*> chain;
        QWidget* at = start;
        do {
            if (at->focusPolicy() & Qt::TabFocus)
                chain << at;
            at = at->nextInFocusChain();
        } while (at != start && chain.size() < 20);
        return chain;
    }

    void tabGoesFromTheSwitchButtonsToTheExit()
    {
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        const QList<QWidget*> expected = {WidgetOf(*form->TSButton), WidgetOf(*form->BPButton),
                                          WidgetOf(*form->EndeButton)};
        QCOMPARE(TabChainFrom(WidgetOf(*form->TSButton)), expected);

        // Made in another order than their tab order, the buttons still
        // take the focus in their tab order.
        TForm built("Built");
        auto* panel = built.Add<TPanel>("Panel");
        panel->SetTabOrder(0);
        TButton* a = panel->Add<TButton>("A");
        a->SetTabOrder(0);
        TButton* c = panel->Add<TButton>("C");
        c->SetTabOrder(2);
        TButton* b = panel->Add<TButton>("B");
        b->SetTabOrder(1);
        built.Show();
        QVERIFY(QTest::qWaitForWindowExposed(WidgetOf(built)));
        QCOMPARE(TabChainFrom(WidgetOf(*a)), (QList<QWidget*>{WidgetOf(*a), WidgetOf(*b), WidgetOf(*c)}));
        built.Close();
    }

    void clickingOrKeyingInTheLocoListLeavesNothingSelected()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        QListWidget& list = As<QListWidget>(*form->ListBox1);
        list.doItemsLayout();
        for (int row : {1, 0, 2, 2}) {
            QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
            QCOMPARE(form->ListBox1->ItemIndex(), -1);
            QVERIFY(list.selectedItems().isEmpty());
        }
        list.setFocus();
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Up, Qt::Key_Home}) {
            QTest::keyClick(&list, key);
            QCOMPARE(form->ListBox1->ItemIndex(), -1);
            QVERIFY(list.selectedItems().isEmpty());
        }

        // The switched list keeps an ordinary selection.
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        QCOMPARE(form->ListBox2->Count(), 3);
        QListWidget& switched = As<QListWidget>(*form->ListBox2);
        switched.doItemsLayout();
        QTest::mouseClick(switched.viewport(), Qt::LeftButton, {},
                          switched.visualItemRect(switched.item(1)).center());
        QCOMPARE(form->ListBox2->ItemIndex(), 1);
        QVERIFY(boxesSeen.isEmpty());
    }

    void messageBoxIsPlainModalAndCentredOnTheScreen()
    {
        QVERIFY(Application != nullptr);
        // As desktops' styles do: stock pictures on the standard buttons.
        const QString usualStyle = QApplication::style()->name();
        QApplication::setStyle(new GlyphsOnDialogButtons);
        const auto restoreStyle = qScopeGuard([&] { QApplication::setStyle(QStyleFactory::create(usualStyle)); });
        // A panel along the bottom of the screen: the box is centred on
        // what it leaves.
        // (The window system gives it in device pixels.)
        QScreen* primary = QGuiApplication::primaryScreen();
        const QRect full = primary->geometry(), native = primary->handle()->geometry();
        const int panel = qRound(48 * primary->devicePixelRatio());
        QWindowSystemInterface::handleScreenGeometryChange(primary, native, native.adjusted(0, 0, 0, -panel));
        QCoreApplication::processEvents();
        const auto restoreScreen = qScopeGuard([primary, native] {
            QWindowSystemInterface::handleScreenGeometryChange(primary, native, native);
            QCoreApplication::processEvents();
        });
        QCOMPARE(primary->availableGeometry().height(), full.height() - 48);
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        bool inspected = false;
        // Queued before the box's own observer, so it sees the box first.
        QTimer::singleShot(0, [&inspected] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            inspected = true;
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box->buttons().size(), 1);
            QVERIFY(box->button(QMessageBox::Ok)->icon().isNull());  // no stock glyph on it
            QCOMPARE(box->windowTitle(), Q(Application->Title()));
            QCOMPARE(box->windowModality(), Qt::ApplicationModal);
            const QPoint screen = QGuiApplication::primaryScreen()->availableGeometry().center();
            const QPoint centre = box->frameGeometry().center();
            QVERIFY2((centre - screen).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("box at %1,%2").arg(centre.x()).arg(centre.y())));
        });
        ShowMessage("QK_110a.ENG kann nicht geändert werden/cannot be changed.");
        QVERIFY(inspected);
        QCOMPARE(boxesSeen, QStringList{"QK_110a.ENG kann nicht geändert werden/cannot be changed."});
    }

    // A failing name with markup in it, its box clicked all over: no file
    // is opened (the FIFO's writer stays blocked), nothing is launched, and
    // only the box's one text is shown.
    void failureBoxOfANameWithMarkupOpensNothingAndLaunchesNothing_data()
    {
        QTest::addColumn<int>("row");
        const std::vector<formtest::MarkupName> names = formtest::MarkupNames("image");
        for (std::size_t i = 0; i < names.size(); ++i)
            QTest::newRow(names[i].what.c_str()) << static_cast<int>(i);
    }

    void failureBoxOfANameWithMarkupOpensNothingAndLaunchesNothing()
    {
        QFETCH(int, row);
        const std::filesystem::path image = fixture->dir / "image";
        const formtest::MarkupName name = formtest::MarkupNames(image).at(static_cast<std::size_t>(row));
        const WaitingFifoWriter writer(image);
        QVERIFY(writer.Made());
        testdir::WriteLoco(fixture->dir, name.base);
        MakeForm();
        QCOMPARE(form->ListBox1->Count(), 1);
        QVERIFY(formtest::ShowOnScreen(*form));
        fixture->RemoveListedFile(0, ".QKTS");
        const LaunchLog launched;
        widgets::testing::SetMessageBoxObserver(nullptr);  // a real box, to be clicked
        int boxes = 0;
        const formtest::LoopTimer clicker(20ms, [&boxes] {
            auto* box = static_cast<QMessageBox*>(formtest::MessageBoxUp());
            if (box == nullptr)
                return;
            ++boxes;
            QCOMPARE(box->informativeText(), QString());
            QCOMPARE(box->detailedText(), QString());
            for (QLabel* label : box->findChildren<QLabel*>())
                for (int y = 1; y < label->height(); y += 4)
                    for (int x = 1; x < label->width(); x += 4)
                        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
            box->button(QMessageBox::Ok)->click();
        });

        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);

        QCOMPARE(boxes, 1);
        QVERIFY2(writer.Readers() == 0, "the box opened the image's FIFO");
        QVERIFY2(launched.opened.isEmpty(), qPrintable(launched.opened.value(0).toString()));
        QCOMPARE(fixture->dir.Read(name.base + ".ENG"), "engine of " + name.base);
    }

    void realMouseClicksSwitchAndExit()
    {
        fixture->WriteLocos({"QK_110a"});
        MakeForm();
        widgets::testing::RunSoon([this] {
            QTest::mouseClick(WidgetOf(*form->BPButton), Qt::LeftButton);
            QTest::mouseClick(WidgetOf(*form->EndeButton), Qt::LeftButton);
        });
        QVERIFY(Application != nullptr);
        QCOMPARE(Application->Run(*form), 0);
        QCOMPARE(form->ListBox2->Count(), 1);
        QCOMPARE(fixture->dir.Read("QK_110a.ENG"), std::string("bin patch variant of QK_110a"));
    }

    void inputGivenDuringARunIsDroppedNotReplayedAfterIt()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        int steps = 0;
        bool closeTaken = false;
        widgets::testing::SetBusyStepObserver([this, &steps, &closeTaken] {
            if (++steps != 1)
                return;
            QueueClick(*WidgetOf(*form->BPButton));
            QueueClick(*WidgetOf(*form->EndeButton));
            QueueKey(WidgetOf(*form)->windowHandle(), Qt::Key_Space, " ");  // the focus is on "-> MSTS"
            // As the frame's close button does; the window system is told
            // that the window stays.
            closeTaken = WidgetOf(*form)->windowHandle()->close();
            QTest::mouseClick(WidgetOf(*form->BPButton), Qt::LeftButton);
            QTest::mouseClick(WidgetOf(*form->EndeButton), Qt::LeftButton);
        });
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        QCOMPARE(steps, 3);
        DeliverQueued();

        QVERIFY(!closeTaken);
        QVERIFY(form->Visible());
        QCOMPARE(steps, 3);
        QCOMPARE(form->ListBox2->Count(), 3);
        for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
            QCOMPARE(fixture->dir.Read(base + std::string(".ENG")), "msts variant of " + std::string(base));
        QVERIFY(boxesSeen.isEmpty());

        // The same input after the run is taken.
        QueueClick(*WidgetOf(*form->BPButton));
        DeliverQueued();
        QCOMPARE(steps, 6);
        QCOMPARE(fixture->dir.Read("QK_110a.ENG"), std::string("bin patch variant of QK_110a"));
    }

    // A double click's second press comes as an event of its own, which is
    // input like the others: let through, it would press the button down
    // and leave it so, its release dropped.
    void doubleClickGivenDuringARunIsDropped()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        int steps = 0;
        widgets::testing::SetBusyStepObserver([this, &steps] {
            if (++steps == 1)
                QueueDoubleClick(*WidgetOf(*form->BPButton), WidgetOf(*form->BPButton)->rect().center());
        });
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        DeliverQueued();

        QCOMPARE(steps, 3);
        QVERIFY(!As<QPushButton>(*form->BPButton).isDown());
        QCOMPARE(fixture->dir.Read("QK_110a.ENG"), std::string("msts variant of QK_110a"));
        QVERIFY(boxesSeen.isEmpty());
    }

    void keyGivenToTheLocoListDuringARunIsDropped()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        QListWidget& list = As<QListWidget>(*form->ListBox1);
        list.setFocus();
        int steps = 0;
        widgets::testing::SetBusyStepObserver([this, &steps] {
            if (++steps == 1)
                QueueKey(WidgetOf(*form)->windowHandle(), Qt::Key_Down, QString());
        });
        form->TSButton->Click();  // as a click does, leaving the focus in the list
        DeliverQueued();

        QCOMPARE(steps, 3);
        QVERIFY(list.hasFocus());
        QCOMPARE(form->ListBox1->ItemIndex(), -1);
        QVERIFY(list.selectedItems().isEmpty());

        // The same key after the run moves in the list, which lets go at once.
        bool clicked = false;
        form->ListBox1->OnClick = [this, &clicked](TObject*) {
            clicked = true;
            form->ListBox1->SetItemIndex(-1);
        };
        QueueKey(WidgetOf(*form)->windowHandle(), Qt::Key_Down, QString());
        DeliverQueued();
        QVERIFY(clicked);
    }

    void switchedListPaintsWhileTheRunGoesOn()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        int steps = 0;
        PaintLog log(*As<QListWidget>(*form->ListBox2).viewport(), steps);
        widgets::testing::SetBusyStepObserver([&steps] {
            ++steps;
            std::this_thread::sleep_for(2 * TBusyRun::kFrame);  // slow locos: a frame passes at each
        });
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);

        QCOMPARE(steps, 3);
        // Painted after the first or second loco, before the last was switched.
        QVERIFY(std::any_of(log.paints.begin(), log.paints.end(),
                            [](const PaintLog::Paint& paint) { return paint.steps == 1 || paint.steps == 2; }));
    }

    // A show that costs much is followed by much work before the next: the
    // window's share of a run stays 1 in kWorkPerShow, whatever a show costs.
    void slowShowsAreSpacedByTheirCost()
    {
        constexpr int kLocos = 16;
        fixture->WriteNumberedLocos(kLocos);
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        int steps = 0;
        PaintLog log(*As<QListWidget>(*form->ListBox2).viewport(), steps, 10ms);
        widgets::testing::SetBusyStepObserver([&steps] {
            ++steps;
            std::this_thread::sleep_for(100ms);
        });
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        QCOMPARE(steps, kLocos);

        // The shows of the steps, one per step at most; the last, at the
        // end of the run, is due whenever it comes.
        struct Show {
            std::chrono::steady_clock::time_point start;
            std::chrono::steady_clock::time_point end;
        };
        std::vector<Show> shows;
        int showStep = -1;
        for (const PaintLog::Paint& paint : log.paints) {
            if (paint.steps >= kLocos)
                break;
            if (paint.steps != showStep)
                shows.push_back({paint.start, paint.end});
            shows.back().end = paint.end;
            showStep = paint.steps;
        }
        QVERIFY2(shows.size() >= 2, "the run showed itself twice at least");
        for (std::size_t i = 1; i < shows.size(); ++i) {
            const auto cost = shows[i - 1].end - shows[i - 1].start;
            const auto gap = shows[i].start - shows[i - 1].end;
            QVERIFY2(gap >= TBusyRun::kWorkPerShow * cost,
                     qPrintable(QStringLiteral("show %1 took %2 ms, the next came %3 ms later")
                                    .arg(i - 1)
                                    .arg(std::chrono::duration<double, std::milli>(cost).count())
                                    .arg(std::chrono::duration<double, std::milli>(gap).count())));
        }
    }

    // A read that blocks for seconds, as on a share whose server went away
    // or a disk that spins up: from another thread, an event round trip
    // through the window's event loop, as the window system's ping is one,
    // is answered within a second throughout.
    void readThatBlocksForEightSecondsLeavesTheWindowAnsweringWithinOneSecond()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        formtest::HangProbe probe(*form);
        bool blocked = false;
        testdir::HookGuard guard(formtest::BlockTheFirstChunk(probe, blocked, 8s));

        form->TSButton->Click();
        probe.Stop();

        QVERIFY(blocked);
        QCOMPARE(form->ListBox2->Count(), 3);
        QCOMPARE(probe.timedOut.load(), 0);
        QVERIFY2(probe.answered >= 8, qPrintable(QString::number(probe.answered)));  // throughout the eight seconds
    }

    // The window system's close button and the session's end (a logoff),
    // both while a read blocks for eight seconds: the window stays shown,
    // the session manager is told no, and the run finishes whole. Once the
    // run is over, the session may end.
    void closeAndSessionEndDuringARunCutNothingShort()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        formtest::HangProbe probe(*form);
        bool blocked = false;
        testdir::HookGuard guard(formtest::BlockTheFirstChunk(probe, blocked, 8s));
        RecordingSessionManager session;
        QVERIFY(QGuiApplicationPrivate::instance()->session_manager != nullptr);
        bool closeTaken = true, shownAfterBoth = false, blockedThen = false;
        QTimer::singleShot(500ms, [&] {
            blockedThen = blocked && widgets::testing::BusyRunOn();
            closeTaken = WidgetOf(*form)->windowHandle()->close();
            session.AskToEnd();
            shownAfterBoth = form->Visible();
        });

        form->TSButton->Click();
        probe.Stop();

        QVERIFY(blockedThen);
        QVERIFY(!closeTaken);
        QVERIFY(shownAfterBoth);
        QCOMPARE(session.asked, 1);
        QCOMPARE(session.cancels, 1);
        QVERIFY(session.interactions >= 1);  // a session manager takes a refusal only so
        QVERIFY(form->Visible());
        QCOMPARE(form->ListBox2->Count(), 3);
        for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
            QCOMPARE(fixture->dir.Read(base + std::string(".ENG")), "msts variant of " + std::string(base));
        QCOMPARE(form->Label3->Caption(), std::string("Diese Loks sollten jetzt kompatibel zum MSTS sein:"));
        QCOMPARE(form->Label4->Caption(), std::string("Now these locos should be compatible to MSTS:"));
        QVERIFY(boxesSeen.isEmpty());

        session.AskToEnd();
        QCOMPARE(session.cancels, 1);
    }

    void failureBoxOfARunIsAnsweredByTheKeyboard()
    {
        QVERIFY(MakeShownFormOfThreeLocos());
        fixture->RemoveListedFile(1, ".QKTS");
        widgets::testing::SetMessageBoxObserver(nullptr);  // a real box, for the keys
        {
            const formtest::EnterOnEachBox keys;
            QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
            QVERIFY(keys.Keyed());
            QVERIFY(!keys.Forced());
        }
        QCOMPARE(form->ListBox2->Count(), 2);
        QCOMPARE(form->Label4->Caption(), std::string("Now these locos should be compatible to MSTS:"));
    }

    // One key stroke, one action, however the stroke comes: pressed and
    // released, or held down (a user's slow finger, or automation whose
    // release got lost when the box closed under it). A held key repeats,
    // and its repeats go where the focus is: to the next box, or once the
    // boxes are gone to the form's focused "-> MSTS". Each repeat is a
    // release and a press of one moment; the platform marks the press as a
    // repeat, or, as X11's Qt does when the press is not read yet at the
    // release, it does not.
    void failureBoxTakesOneActionPerKeyStroke_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("repeats");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("strokes");  // one per box, each a stroke of its own
        const int ret = Qt::Key_Return;
        QTest::newRow("Return pressed and released") << ret << "\r" << 0 << true << 1 << 1;
        QTest::newRow("Return held") << ret << "\r" << 40 << true << 1 << 1;
        QTest::newRow("Return held, repeats unmarked") << ret << "\r" << 40 << false << 1 << 1;
        QTest::newRow("Return held over two boxes") << ret << "\r" << 40 << true << 2 << 2;
        QTest::newRow("Return held over two boxes, unmarked") << ret << "\r" << 40 << false << 2 << 2;
        QTest::newRow("Enter held") << int(Qt::Key_Enter) << "\r" << 40 << true << 1 << 1;
        QTest::newRow("Space pressed and released") << int(Qt::Key_Space) << " " << 0 << true << 1 << 1;
        QTest::newRow("Space held, repeats unmarked") << int(Qt::Key_Space) << " " << 40 << false << 1 << 1;
        QTest::newRow("Escape held, repeats unmarked") << int(Qt::Key_Escape) << "\x1b" << 40 << false << 1 << 1;
    }

    void failureBoxTakesOneActionPerKeyStroke()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, repeats);
        QFETCH(bool, marked);
        QFETCH(int, failing);
        QFETCH(int, strokes);
        QVERIFY(MakeShownFormOfThreeLocos());
        for (int i = 0; i < failing; ++i)
            fixture->RemoveListedFile(i, ".QKTS");
        widgets::testing::SetMessageBoxObserver(nullptr);  // real boxes, for the keys
        int steps = 0;
        widgets::testing::SetBusyStepObserver([&steps] { ++steps; });

        // The keyboard: a stroke starts on a box that is up; then it repeats
        // as long as the row says, wherever the focus is by then, and ends.
        // A box still up after a stroke has ended takes a stroke of its own,
        // once the stroke before has had two seconds to reach it: the keys
        // are queued, and on a loaded machine a box may take a while to go.
        ulong moment = 1000;  // the platform's clock, in ms
        const auto press = [key, &text, &moment](QWindow* window, QEvent::Type type, bool repeated) {
            QWindowSystemInterface::handleExtendedKeyEvent(window, moment, type, key, Qt::NoModifier, 0, 0, 0, text,
                                                           repeated);
        };
        int boxes = 0;
        int started = 0;
        int repeatsLeft = 0;
        bool holding = false;
        QMessageBox* struck = nullptr;  // the box of the last stroke
        QElapsedTimer sinceStroke;
        int ticks = 0;
        QTimer keyboard;
        keyboard.setInterval(10);
        QObject::connect(&keyboard, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && !box->property("seen").toBool()) {
                box->setProperty("seen", true);
                ++boxes;
            }
            if (++ticks > 1000 && box != nullptr)  // keys lost: no test waits for ever
                box->hide();
            QWindow* focus = QGuiApplication::focusWindow() != nullptr ? QGuiApplication::focusWindow()
                                                                        : WidgetOf(*form)->windowHandle();
            moment += 40;
            if (holding && repeatsLeft > 0) {
                --repeatsLeft;
                press(focus, QEvent::KeyRelease, marked);
                press(focus, QEvent::KeyPress, marked);
            } else if (holding) {
                holding = false;
                press(focus, QEvent::KeyRelease, false);
                sinceStroke.start();
            } else if (box != nullptr && box->isVisible() && (box != struck || sinceStroke.elapsed() > 2000)) {
                ++started;
                holding = true;
                struck = box;
                repeatsLeft = repeats;
                press(box->windowHandle(), QEvent::KeyPress, false);
            }
        });
        keyboard.start();
        WidgetOf(*form->TSButton)->setFocus();
        QueueClick(*WidgetOf(*form->TSButton));
        // The run, its boxes, the strokes and whatever they would start.
        QTRY_VERIFY_WITH_TIMEOUT(steps > 0 && !holding && QApplication::activeModalWidget() == nullptr, 20000);
        QTest::qWait(300);
        keyboard.stop();

        QVERIFY(ticks <= 1000);
        QCOMPARE(boxes, failing);  // no second run, and so no box of one
        QCOMPARE(started, strokes);       // no box answered by the stroke of another
        QCOMPARE(steps, 3 - failing);
        QCOMPARE(form->ListBox2->Count(), 3 - failing);
    }

    void closingByTheFrameEndsTheLoopWithExitCodeZero()
    {
        MakeForm();
        widgets::testing::RunSoon([this] { WidgetOf(*form)->windowHandle()->close(); });
        QVERIFY(Application != nullptr);
        QCOMPARE(Application->Run(*form), 0);
        QVERIFY(!form->Visible());
    }

    void resizingByTheWindowSystemRealignsThePanels()
    {
        MakeForm();
        QVERIFY(formtest::ShowOnScreen(*form));
        QWidget& window = *WidgetOf(*form);
        for (const QSize size : {QSize(900, 700), QSize(500, 300), QSize(642, 453)}) {
            window.resize(size);
            QCOMPARE(form->Panel3->BoundsRect(), (TRect{0, size.height() - 41, size.width(), 41}));
            QCOMPARE(form->Panel1->BoundsRect(), (TRect{0, 0, size.width(), size.height() - 41}));
            QCOMPARE(form->BPButton->BoundsRect(), (TRect{284, 328, 75, 25}));
            QCOMPARE(ControlNamed(*form, "EndeButton")->BoundsRect(), (TRect{536, 8, 75, 25}));
        }
    }
};

int main(int argc, char** argv)
{
    TApplication application(ExecutableName());  // the QApplication, as the program makes it
    FormQtTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FormTest_qt.moc"
