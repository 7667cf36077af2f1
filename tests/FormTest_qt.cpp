// What Qt itself draws of the main window: the font and whether every text
// fits its designed box, the pixel ratio, the window's settings, real mouse
// and key events, and the message box. Runs at 100 % and, in a second run,
// at QT_SCALE_FACTOR=1.5.
#include "Form1Layout.h"
#include "TestDir.h"
#include "Zandrel_Unit.h"
#include "widgets/WidgetsTesting.h"
#include "widgets/Widgets_qt.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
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
#include <qpa/qwindowsysteminterface.h>

#include <memory>
#include <optional>

namespace {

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

}  // namespace

class FormQtTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testdir::TempDir> dir;
    std::unique_ptr<TForm1> form;
    QStringList boxesSeen;

    TForm1& MakeForm()
    {
        form = std::make_unique<TForm1>([this] { return dir->Dir(); });
        return *form;
    }

    void ShowForm()
    {
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(WidgetOf(*form)));
    }

    void ShowFormOfThreeLocos()
    {
        for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
            testdir::WriteLoco(*dir, base);
        MakeForm();
        ShowForm();
    }

private slots:
    void init()
    {
        dir = std::make_unique<testdir::TempDir>();
        boxesSeen.clear();
        // A guard: no test waits for a user, whatever it expects.
        widgets::testing::SetMessageBoxObserver(
            [this](const std::string& text, const std::string&) { boxesSeen << Q(text); });
    }

    void cleanup()
    {
        form.reset();
        dir.reset();
        widgets::testing::SetMessageBoxObserver(nullptr);
        widgets::testing::SetBusyStepObserver(nullptr);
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
        ShowForm();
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
        QVERIFY(window.minimumSize() != window.maximumSize());
        QVERIFY(window.findChildren<QMenuBar*>().isEmpty());
        QCOMPARE(window.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
        QCOMPARE(window.windowTitle(), Q(form->Caption()));

        ShowForm();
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
        testdir::WriteLoco(*dir, "QK_110a");
        MakeForm();
        const struct {
            const TButton* button;
            std::string contents;
        } cases[] = {{form->BPButton, "bin patch variant of QK_110a"}, {form->TSButton, "msts variant of QK_110a"}};
        widgets::testing::RunSoon([this, &cases] {
            for (const auto& c : cases) {
                WidgetOf(*c.button)->setFocus();
                QTest::keyClick(WidgetOf(*c.button), Qt::Key_Return);
                QCOMPARE(dir->Read("QK_110a.ENG"), c.contents);
            }
            WidgetOf(*form->EndeButton)->setFocus();
            QTest::keyClick(WidgetOf(*form->EndeButton), Qt::Key_Enter);
        });
        QVERIFY(Application != nullptr);
        QCOMPARE(Application->Run(*form), 0);  // "Ende/Exit" ended it
        QVERIFY(!form->Visible());
        QVERIFY(boxesSeen.isEmpty());
    }

    void screenReadersNameEachListByItsLabel()
    {
        testdir::WriteLoco(*dir, "QK_110a");
        MakeForm();
        ShowForm();
        const auto nameOf = [](const TControl& control) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(WidgetOf(control));
            return accessible != nullptr ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
        };
        QCOMPARE(nameOf(*form->ListBox1), QStringLiteral("Loks im aktuellen Verzeichnis:"));
        QCOMPARE(nameOf(*form->ListBox2), QString());
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        QCOMPARE(nameOf(*form->ListBox2), QStringLiteral("Diese Loks sollten jetzt kompatibel zum MSTS sein:"));
        QCOMPARE(nameOf(*form->ListBox1), QStringLiteral("Loks im aktuellen Verzeichnis:"));
    }

    void controlsAreDrawnAsDesigned()
    {
        MakeForm();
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
        testdir::WriteLoco(*dir, "QK_110a");
        testdir::WriteLoco(*dir, "QK_110b");
        MakeForm();
        ShowForm();
        QListWidget& list = As<QListWidget>(*form->ListBox1);
        list.doItemsLayout();
        QCOMPARE(list.visualItemRect(list.item(0)).height(), 13);
        QCOMPARE(list.visualItemRect(list.item(1)).top() - list.visualItemRect(list.item(0)).top(), 13);
    }

    void applicationIconIsTheMainIcon()
    {
        QVERIFY(Application != nullptr);
        Application->SetIcon("MAINICON");
        QVERIFY(!QApplication::windowIcon().isNull());
        QVERIFY(!QApplication::windowIcon().pixmap(32).isNull());
    }

    void tabGoesFromTheSwitchButtonsToTheExit()
    {
        MakeForm();
        QWidget* start = WidgetOf(*form->TSButton);
        QList<QWidget*> chain;
        QWidget* at = start;
        do {
            if (at->focusPolicy() & Qt::TabFocus)
                chain << at;
            at = at->nextInFocusChain();
        } while (at != start && chain.size() < 20);
        const QList<QWidget*> expected = {WidgetOf(*form->TSButton), WidgetOf(*form->BPButton),
                                          WidgetOf(*form->EndeButton)};
        QCOMPARE(chain, expected);
    }

    void clickingOrKeyingInTheLocoListLeavesNothingSelected()
    {
        ShowFormOfThreeLocos();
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
        MakeForm();
        ShowForm();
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

    void realMouseClicksSwitchAndExit()
    {
        testdir::WriteLoco(*dir, "QK_110a");
        MakeForm();
        widgets::testing::RunSoon([this] {
            QTest::mouseClick(WidgetOf(*form->BPButton), Qt::LeftButton);
            QTest::mouseClick(WidgetOf(*form->EndeButton), Qt::LeftButton);
        });
        QVERIFY(Application != nullptr);
        QCOMPARE(Application->Run(*form), 0);
        QCOMPARE(form->ListBox2->Count(), 1);
        QCOMPARE(dir->Read("QK_110a.ENG"), std::string("bin patch variant of QK_110a"));
    }

    void inputGivenDuringARunIsDroppedNotReplayedAfterIt()
    {
        ShowFormOfThreeLocos();
        int steps = 0;
        widgets::testing::SetBusyStepObserver([this, &steps] {
            if (++steps != 1)
                return;
            QueueClick(*WidgetOf(*form->BPButton));
            QueueClick(*WidgetOf(*form->EndeButton));
            QueueKey(WidgetOf(*form)->windowHandle(), Qt::Key_Space, " ");  // the focus is on "-> MSTS"
            WidgetOf(*form)->windowHandle()->close();  // as the frame's close button does
            QTest::mouseClick(WidgetOf(*form->BPButton), Qt::LeftButton);
            QTest::mouseClick(WidgetOf(*form->EndeButton), Qt::LeftButton);
        });
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        QCOMPARE(steps, 3);
        DeliverQueued();

        QVERIFY(form->Visible());
        QCOMPARE(steps, 3);
        QCOMPARE(form->ListBox2->Count(), 3);
        for (const char* base : {"QK_110a", "QK_110b", "QK_110c"})
            QCOMPARE(dir->Read(base + std::string(".ENG")), "msts variant of " + std::string(base));
        QVERIFY(boxesSeen.isEmpty());

        // The same input after the run is taken.
        QueueClick(*WidgetOf(*form->BPButton));
        DeliverQueued();
        QCOMPARE(steps, 6);
        QCOMPARE(dir->Read("QK_110a.ENG"), std::string("bin patch variant of QK_110a"));
    }

    void failureBoxOfARunIsAnsweredByTheKeyboard()
    {
        ShowFormOfThreeLocos();
        const std::string engine = form->ListBox1->ItemText(1);
        std::filesystem::remove(dir->Dir() / (engine.substr(0, engine.size() - 4) + ".QKTS"));
        widgets::testing::SetMessageBoxObserver(nullptr);  // a real box, for the keys
        QMessageBox* keyed = nullptr;
        int waited = 0;
        bool forced = false;
        QTimer keys;
        keys.setInterval(10);
        QObject::connect(&keys, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            if (box != keyed) {
                keyed = box;
                QueueKey(box->windowHandle(), Qt::Key_Return, "\r");
            } else if (++waited > 500) {  // the keys were lost: no test waits for ever
                forced = true;
                box->hide();
            }
        });
        keys.start();
        QTest::mouseClick(WidgetOf(*form->TSButton), Qt::LeftButton);
        keys.stop();

        QVERIFY(keyed != nullptr);
        QVERIFY(!forced);
        QCOMPARE(form->ListBox2->Count(), 2);
        QCOMPARE(form->Label4->Caption(), std::string("Now these locos should be compatible to MSTS:"));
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
        ShowForm();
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
