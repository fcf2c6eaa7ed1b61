/*
 * Builds the main window out of Qt widgets at fixed pixel positions, together with its menus and
 * its place on the screen. The constructor sets the order: the layout and menus come first, then
 * the virtual board where compiled in, because the connect steps need the widgets and actions to
 * exist, and FormCreate runs last on the finished window. The page panels are overlapping siblings
 * under one tab strip, so creation order decides which lies in front. Widgets and actions belong
 * to their Qt parents, and the public pointers only refer to them.
 */
#include "tform1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <algorithm>
#include <iterator>

#include "start_picture_drawing.h"

// Refers to the window constructed last, and is null before the first one and after that one is
// destroyed.
TForm1* Form1 = nullptr;

namespace {

// The tab control is deliberately larger than this area: it is 497 wide against 492 and ends at 8
// + 377 = 385 against 367, so its right and bottom edges are cut off.
constexpr int kClientWidth = 492;
constexpr int kClientHeight = 367;
// Only the starting position; the first show moves the window if it would not lie within the
// screen there.
constexpr int kWindowLeft = 487;
constexpr int kWindowTop = 294;

// Sizes in pixels instead of points keep the text in proportion to the fixed pixel geometry,
// whatever the font resolution of the screen. Only the typewriter hint asks for a fixed pitch.
QFont PixelFont(const QString& family, int pixelHeight, QFont::StyleHint hint) {
    QFont font(family);
    font.setStyleHint(hint);
    font.setFixedPitch(hint == QFont::TypeWriter);
    font.setPixelSize(pixelHeight);
    return font;
}

// Missing "MS Sans Serif" and "Courier" fall back to the nearest font of their kind.
QFont SansSerif(int pixelHeight) {
    return PixelFont(QStringLiteral("MS Sans Serif"), pixelHeight, QFont::SansSerif);
}

// Returns the widget with its own type, so that creating, naming, placing and storing it fit in
// one expression. The position counts from the parent's top left corner, not the window's.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A panel starts with the raised bevel of its kind; FormCreate takes it away.
QFrame* MakePanel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* panel = Place(new QFrame(parent), name, left, top, width, height);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return panel;
}

// A label takes its size from its text and font, so the font has to be set before adjustSize; the
// other way round it would keep the size measured with the default font.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& text, int left, int top,
                        int width, int height) {
    return Place(new QCheckBox(text, parent), name, left, top, width, height);
}

}  // namespace

// The window's place moved as little as it takes to lie within the screen; a window larger
// than the screen keeps its top left corner on it.
QPoint PlaceInside(const QRect& window, const QRect& available) {
    // QRect::right() is the last column inside, hence the + 1. On a screen from 0 to 1919, a
    // window 500 wide at 1500 gets min(1500, 1920 - 500) = 1420. One 2000 wide gets min(1500, -80)
    // = -80, which the outer max lifts to 0; with min and max swapped its left edge would be off
    // the screen.
    const int left =
        std::max(available.left(), std::min(window.left(), available.right() + 1 - window.width()));
    const int top =
        std::max(available.top(), std::min(window.top(), available.bottom() + 1 - window.height()));
    return {left, top};
}

TForm1::TForm1(StartPort startPort, QWidget* parent) : QMainWindow(parent), startPort_(startPort) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tworra Mellik over RS232 (inverted)"));
    setWindowIcon(QIcon(QStringLiteral(":/window_icon.png")));
    // Qt hides a window whose flags change, so this belongs before the first show.
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    BuildLayout();
    BuildMenu();
#ifdef TM_VIRTUAL_BOARD
    // Needs Image1 from BuildLayout, as the board's overlay is created on it; ConnectBoard in turn
    // needs that overlay and the menu item from BuildMenu.
    BuildBoard();
#endif
    // The client area keeps its size; the window is that plus the menu bar.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(kWindowLeft, kWindowTop);
    Timer2.start();
    ConnectShell();
    ConnectUpload();
    ConnectTerminal();
    ConnectPoll();
    ConnectSignals();
#ifdef TM_VIRTUAL_BOARD
    ConnectBoard();
    ConnectChip();
#endif
    // Runs after all build and connect steps, so it may touch any widget created above.
    FormCreate();
}

// The frame and the menu bar have their sizes once the window is shown.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events also come when a hidden window is shown again. Only the first may move it, or a
    // place the user chose later would be lost.
    if (placedOnScreen_) return;
    placedOnScreen_ = true;
    move(PlaceInside(frameGeometry(), screen()->availableGeometry()));
}

TForm1::~TForm1() {
    // If another window has been constructed since, Form1 refers to that one and must stay.
    if (Form1 == this) Form1 = nullptr;
}

// Siblings created later lie in front of earlier ones, so moving a block here can change what
// covers what. Coordinates inside a panel count from that panel.
void TForm1::BuildLayout() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(kClientWidth, kClientHeight);
    client->setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Button);
    setCentralWidget(client);

    TabControl1 = Place(new QWidget(client), "TabControl1", 0, 8, 497, 377);
    TabControl1Tabs = new QTabBar(TabControl1);
    TabControl1Tabs->setObjectName(QStringLiteral("TabControl1Tabs"));
    TabControl1Tabs->addTab(QStringLiteral("Start"));
    TabControl1Tabs->addTab(QStringLiteral("Upload"));
    TabControl1Tabs->addTab(QStringLiteral("Terminal"));
    TabControl1Tabs->setCurrentIndex(0);
    TabControl1Tabs->move(0, 0);
    TabControl1Tabs->adjustSize();
    // The page frame of the strip lies behind the panels; the client area clips its far edges.
    const int pageTop = TabControl1Tabs->height() - 1;
    // Starts one pixel row above the bar's lower edge so that the two borders overlap. With a bar
    // 25 high the page begins at 24 and is 377 - 24 = 353 high.
    auto* page = Place(new QFrame(TabControl1), "TabControl1Page", 0, pageTop, TabControl1->width(),
                       TabControl1->height() - pageTop);
    page->setFrameShape(QFrame::StyledPanel);

    PanelStart = MakePanel(TabControl1, "PanelStart", 0, 24, 465, 345);
    Image1 = Place(new QLabel(PanelStart), "Image1", 40, 16, 417, 297);
    // The label is 297 high and the picture 291. Aligned to the top left, picture and label share
    // their origin and the six spare rows fall below; centred, the lamps and buttons laid over the
    // picture would be out of place.
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap::fromImage(DrawStartPicture(devicePixelRatioF())));
    // Between the picture's bitmap and the client area's bottom edge, as wide as the panel
    // allows: room for two lines.
    PortState = Place(new QLabel(PanelStart), "PortState", 8, 307, 449, 28);
    // Text with angle brackets or ampersands is shown as it is, where Qt's automatic detection
    // might take it for markup.
    PortState->setTextFormat(Qt::PlainText);
    PortState->setWordWrap(true);
    PortState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // PortStateLine() goes through this pointer without a check, so it may be called only from
    // here on.
    portState_ = std::make_unique<PortStateDisplay>(*PortState);

    PanelUpload = MakePanel(TabControl1, "PanelUpload", 16, 24, 473, 337);
    Memo1 = Place(new QPlainTextEdit(PanelUpload), "Memo1", 16, 16, 441, 225);
    Memo1->setFont(PixelFont(QStringLiteral("Courier"), 11, QFont::TypeWriter));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    ProgressBar2 = Place(new QProgressBar(PanelUpload), "ProgressBar2", 16, 256, 441, 17);
    // Progress has to be scaled to 0 to 10: QProgressBar ignores a value outside its range and
    // keeps the old one.
    ProgressBar2->setRange(0, 10);
    ProgressBar2->setValue(0);
    ProgressBar2->setTextVisible(false);
    Upload = Place(new QPushButton(QStringLiteral("Hex-Datei laden"), PanelUpload), "Upload", 16,
                   280, 121, 33);
    Button7 =
        Place(new QPushButton(QStringLiteral("Reload"), PanelUpload), "Button7", 160, 280, 137, 33);
    Edit6 = Place(new QLineEdit(QStringLiteral(" "), PanelUpload), "Edit6", 352, 288, 73, 21);
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setNameFilters(
        {QStringLiteral("HEX-Dateien (*.hex)"), QStringLiteral("Alle Dateien (*)")});

    PanelTerminal = MakePanel(TabControl1, "PanelTerminal", 8, 32, 473, 305);
    const QFont labelFont = SansSerif(11);
    const QFont boxFont = SansSerif(13);
    Label8 = MakeLabel(PanelTerminal, "Label8", QStringLiteral("Bytes senden"), 16, 4, labelFont);
    Label9 =
        MakeLabel(PanelTerminal, "Label9", QStringLiteral("Bytes empfangen"), 112, 4, labelFont);
    Label10 =
        MakeLabel(PanelTerminal, "Label10", QStringLiteral("Text senden"), 16, 156, labelFont);
    Label11 =
        MakeLabel(PanelTerminal, "Label11", QStringLiteral("Text empfangen"), 224, 156, labelFont);
    MemoBinOut = Place(new QPlainTextEdit(PanelTerminal), "MemoBinOut", 16, 24, 81, 121);
    MemoBinIn = Place(new QPlainTextEdit(PanelTerminal), "MemoBinIn", 112, 24, 273, 121);
    MemoBinIn->setReadOnly(true);
    MemoBinIn->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoTextOut = Place(new QPlainTextEdit(PanelTerminal), "MemoTextOut", 16, 176, 185, 121);
    MemoTextIn = Place(new QPlainTextEdit(PanelTerminal), "MemoTextIn", 216, 176, 169, 121);
    MemoTextIn->setReadOnly(true);
    MemoTextIn->setLineWrapMode(QPlainTextEdit::NoWrap);
    BaudSel = Place(new QComboBox(PanelTerminal), "BaudSel", 400, 36, 57, 21);
    // Any text can be typed here, and NoInsert keeps it out of the list, so the current text need
    // not be one of the nine rates offered.
    BaudSel->setEditable(true);
    BaudSel->setInsertPolicy(QComboBox::NoInsert);
    BaudSel->addItems({QStringLiteral("300"), QStringLiteral("600"), QStringLiteral("1200"),
                       QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                       QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("115200")});
    Label2 = MakeLabel(PanelTerminal, "Label2", QStringLiteral("Baud"), 400, 65, boxFont);
    DTRsel = MakeCheckBox(PanelTerminal, "DTRsel", QStringLiteral("DTR"), 400, 112, 57, 17);
    RTSsel = MakeCheckBox(PanelTerminal, "RTSsel", QStringLiteral("RTS"), 400, 152, 57, 17);
    // Set before the constructor's connect steps, so this change does not reach a click handler.
    RTSsel->setChecked(true);
    TXDsel = MakeCheckBox(PanelTerminal, "TXDsel", QStringLiteral("TXD"), 400, 184, 57, 17);
    CTSin = MakeCheckBox(PanelTerminal, "CTSin", QStringLiteral("CTS"), 400, 216, 57, 17);
    for (QCheckBox* box : {DTRsel, RTSsel, TXDsel, CTSin}) box->setFont(boxFont);
    Clear =
        Place(new QPushButton(QStringLiteral("Clear"), PanelTerminal), "Clear", 392, 240, 73, 25);
    // Tab leaves a box as it leaves a single-line field; the boxes hold no tabs.
    for (QPlainTextEdit* box : {Memo1, MemoBinOut, MemoTextOut, MemoBinIn, MemoTextIn}) {
        box->setTabChangesFocus(true);
    }
    // The order differs from creation order: both sending boxes come first, then the receiving
    // ones, then the button and the line settings.
    QWidget* const terminalFocusOrder[] = {MemoBinOut, MemoTextOut, MemoBinIn, MemoTextIn, Clear,
                                           BaudSel,    DTRsel,      RTSsel,    TXDsel,     CTSin};
    // Each call puts the second widget right after the first, so the chain has to be built from
    // its front: ten widgets, nine pairs.
    for (std::size_t next = 1; next < std::size(terminalFocusOrder); ++next) {
        QWidget::setTabOrder(terminalFocusOrder[next - 1], terminalFocusOrder[next]);
    }

    // Has the same place and size as PanelStart but no tab of its own. Being created later, it
    // would lie over PanelStart if both were visible.
    PanelInterface = MakePanel(TabControl1, "PanelInterface", 0, 24, 465, 345);
    CheckBox7 = MakeCheckBox(PanelInterface, "CheckBox7", QStringLiteral("pinb.0"), 16, 16, 97, 17);
    CheckBox8 = MakeCheckBox(PanelInterface, "CheckBox8", QStringLiteral("pinb.3"), 16, 40, 97, 17);
    CheckBox9 = MakeCheckBox(PanelInterface, "CheckBox9", QStringLiteral("pinb.4"), 16, 64, 97, 17);
    Label15 = MakeLabel(PanelInterface, "Label15", QStringLiteral("ADC2"), 16, 96, font());
    Edit2 = Place(new QLineEdit(QStringLiteral(" "), PanelInterface), "Edit2", 64, 92, 73, 21);
    Label12 = MakeLabel(PanelInterface, "Label12", QStringLiteral("ADC3"), 16, 124, font());
    Edit3 = Place(new QLineEdit(QStringLiteral(" "), PanelInterface), "Edit3", 64, 120, 73, 21);

    // The panels overlap the tab bar's bottom rows; the whole of every tab stays clickable.
    TabControl1Tabs->raise();
}

// Creates the entries only; their handlers are attached afterwards in the connect steps.
void TForm1::BuildMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = MainMenu1->addMenu(QStringLiteral("Datei"));
    Signale1 = file->addAction(QStringLiteral("Signale"));
    Signale1->setObjectName(QStringLiteral("Signale1"));
#ifdef TM_VIRTUAL_BOARD
    Chip1 = file->addAction(QStringLiteral("Chip"));
    Chip1->setObjectName(QStringLiteral("Chip1"));
#endif
    beenden1 = file->addAction(QStringLiteral("Beenden"));
    beenden1->setObjectName(QStringLiteral("beenden1"));
    QMenu* com = MainMenu1->addMenu(QStringLiteral("COM"));
    for (int n = 1; n <= 9; ++n) {
        QAction* item = com->addAction(QStringLiteral("COM%1:").arg(n));
        // The first item is spelled "Com11", the others "COM21" to "COM91". The final 1 is
        // appended separately because "COM%11" would be read as placeholder 11, and arg(2) would
        // give "COM2".
        item->setObjectName(n == 1 ? QStringLiteral("Com11")
                                   : QStringLiteral("COM%1").arg(n) + QLatin1Char('1'));
        // Qt toggles a checkable item on every click, and no action group ties these together, so
        // the handlers must set and clear the marks themselves.
        item->setCheckable(true);
        // Port n sits at index n - 1, so COM4 is ComItems[3].
        ComItems[static_cast<std::size_t>(n - 1)] = item;
    }
#ifdef TM_VIRTUAL_BOARD
    com->addSeparator();
    VirtuellePlatine1 = com->addAction(QStringLiteral("Virtuelle Platine"));
    VirtuellePlatine1->setObjectName(QStringLiteral("VirtuellePlatine1"));
    // This item is not in ComItems, so code that walks the array to update the marks has to treat
    // it separately.
    VirtuellePlatine1->setCheckable(true);
#endif
    QMenu* help = MainMenu1->addMenu(QStringLiteral("Hilfe"));
    Anleitung1 = help->addAction(QStringLiteral("Anleitung"));
    Anleitung1->setObjectName(QStringLiteral("Anleitung1"));
    ber1 = help->addAction(QString::fromUtf8("Über …"));
    ber1->setObjectName(QStringLiteral("ber1"));
}
