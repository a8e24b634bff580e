/*
 * Turns a small set of OKLCH colours into the QPalette and the style sheet text of the light or
 * dark theme. oklch converts to sRGB, grey and the named colour functions supply its arguments,
 * and the palette and style sheet functions choose a tone for each role by the dark flag.
 * applicationStyleSheet writes the shared rules first, then appends those of appHeaderRules and
 * overlayPanelRules. Nothing is cached, so a change of theme needs the palette and the sheet built
 * again. Where two rules set the same property, the more specific selector wins, and the later
 * rule wins a tie.
 */
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace liro::ui {

namespace {
// Maps a linear light channel to its sRGB value with the standard's two-part curve. The input is
// clamped first, since a colour outside the sRGB range gives channels below 0 or above 1: the blue
// channel of accentBlue comes out at about 1.053 and becomes 1. A linear 0.5 encodes to about
// 0.735.
double encodeSrgb(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  // Near black the curve is a straight line. Grey 950 has a linear value of 0.145 cubed, about
  // 0.00305, which is under the limit and encodes to 0.0394, or 10 of 255.
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}
}  // namespace

QColor oklch(double lightness, double chroma, double hueDegrees) {
  // Chroma and hue are polar coordinates, turned here into the a and b axes; std::cos and std::sin
  // need radians. With chroma 0 both axes are 0 and the hue has no effect, which is why grey can
  // pass 0 for it.
  const double hue = hueDegrees * M_PI / 180.0;
  const double a = chroma * std::cos(hue);
  const double b = chroma * std::sin(hue);
  // The three sums are cube roots of cone responses, so cubing them gives linear values. For a
  // grey each one is simply the lightness cubed.
  const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
  const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
  const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
  // The factors of each row add up to 1, so equal l, m and s give equal red, green and blue, and a
  // grey stays neutral. Grey 500 has 0.556 cubed, about 0.172, in each channel, which encodes to
  // about 0.4515 and gives #737373.
  const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const double bl = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
  // The matrix works on linear light, so the encoding has to come after it. It also brings each
  // channel into 0 to 1 before the colour is built.
  return QColor::fromRgbF(static_cast<float>(encodeSrgb(r)), static_cast<float>(encodeSrgb(g)),
                          static_cast<float>(encodeSrgb(bl)));
}

// A step that is not listed, such as 150, keeps the starting value of 0.985 and so gives the same
// near white as step 50, without any error.
QColor grey(int step) {
  double lightness = 0.985;
  switch (step) {
    case 50: lightness = 0.985; break;
    case 100: lightness = 0.97; break;
    case 200: lightness = 0.922; break;
    case 300: lightness = 0.87; break;
    case 400: lightness = 0.708; break;
    case 500: lightness = 0.556; break;
    case 600: lightness = 0.439; break;
    case 700: lightness = 0.371; break;
    case 800: lightness = 0.269; break;
    case 900: lightness = 0.205; break;
    case 950: lightness = 0.145; break;
    default: break;
  }
  return oklch(lightness, 0, 0);
}

QColor accentBlue() { return oklch(0.623, 0.214, 259.815); }
QColor destructiveRed() { return oklch(0.577, 0.245, 27.325); }
// Red 600 falls short of a 4.5:1 contrast on the dark surfaces; red 400 is used there.
QColor errorTextColour(bool dark) { return dark ? oklch(0.704, 0.191, 22.216) : destructiveRed(); }
// Any step from 900 up gives the dark tone and any lower one the light tone, so amber(500) returns
// the same colour as amber(100).
QColor amber(int step) { return step >= 900 ? oklch(0.414, 0.112, 45.904) : oklch(0.962, 0.059, 95.617); }
QColor emerald() { return oklch(0.696, 0.17, 162.48); }
QColor linkColour(bool dark) { return dark ? oklch(0.707, 0.165, 254.624) : oklch(0.488, 0.243, 264.376); }

// ---- the application header, its menus and the import drop overlay -----------------------------
static QString appHeaderRules(bool dark) {
  // text, muted and rule use the same grey steps here, in overlayPanelRules and in
  // applicationStyleSheet. Each function picks them for itself, so a changed step has to be
  // changed in all three to keep the window uniform.
  const QString text = dark ? grey(100).name() : grey(900).name();
  const QString muted = dark ? grey(400).name() : grey(500).name();
  const QString rule = dark ? grey(800).name() : grey(200).name();
  const QString hover = dark ? grey(800).name() : grey(100).name();
  // A checked button inverts the theme: a light fill with dark text on dark, a dark fill with
  // light text on light.
  const QString pressedFill = dark ? grey(100).name() : grey(900).name();
  const QString pressedText = dark ? grey(900).name() : grey(50).name();
  // Emerald at an alpha of 46 or 31 out of 255, about 18% or 12%, so the content under the overlay
  // stays visible.
  const QColor overlayFill(emerald().red(), emerald().green(), emerald().blue(), dark ? 46 : 31);
  QString css;
  // The :hover and :checked rules are equally specific, so their order matters: :checked comes
  // later and a checked button keeps its fill under the pointer. The compact rule outranks the
  // first one through its attribute and replaces just the font size and padding.
  css += QString("#AppHeader QToolButton { font-size: 12px; font-weight: 500; padding: 2px 8px; min-height: 20px; "
                 "border: 1px solid %1; border-radius: 6px; background: transparent; }\n"
                 "#AppHeader QToolButton:hover { background: %2; }\n"
                 "#AppHeader QToolButton:checked { background: %3; color: %4; border-color: %3; }\n"
                 "#AppHeader QToolButton::menu-indicator { image: none; width: 0; }\n"
                 "#AppHeader[compact=\"true\"] QToolButton { font-size: 11px; padding: 2px 4px; }\n")
             .arg(rule, hover, pressedFill, pressedText);
  // As specific as the header's button rule above, so its fill is not the transparent one under
  // white text.
  // Emerald 700 under white text (emerald 600 gives less than 4.5:1), emerald 800 on hover.
  css += QString("#AppHeader QToolButton#CommitImportButton { background: %1; color: white; border-color: %1; }\n"
                 "#AppHeader QToolButton#CommitImportButton:hover { background: %2; }\n")
             .arg(oklch(0.508, 0.118, 165.612).name(), oklch(0.432, 0.095, 166.913).name());
  // Two ids outrank the header's tool button rules, so the missing border and the link colour
  // hold. The hover fill needs a rule of its own, because the first rule here sets no background
  // that could override it.
  css += QString("#AppHeader #HostedEditionLink { border: none; padding: 2px 4px; color: %1; text-decoration: underline; }\n"
                 "#AppHeader #HostedEditionLink:hover { background: transparent; }\n")
             .arg(linkColour(dark).name());
  // Sizes only: the colours of both labels are set in applicationStyleSheet, the status line's by
  // its kind property.
  css += "#StorageText { font-size: 12px; }\n#StatusLine { font-size: 12px; }\n";
  // The amber badge depends on the dynamic property unsaved. Qt does not restyle a widget by
  // itself when such a property changes, so the widget has to be polished again after a change.
  // The amber pair is the same in both themes.
  css += QString("#SessionStatus { color: %1; font-size: 12px; padding: 1px 6px; border-radius: 4px; }\n"
                 "#SessionStatus[unsaved=\"true\"] { background: %2; color: %3; }\n")
             .arg(muted, amber(100).name(), amber(900).name());
  css += QString("#RecentExportLine { color: %1; font-size: 11px; }\n").arg(muted);
  css += QString("#ExportMenuTitleTitle, #RecentExportsTitleTitle { color: %1; font-size: 11px; font-weight: 600; }\n"
                 "#RecentExportEntryTitle { color: %2; font-size: 13px; }\n"
                 "#RecentExportEntryDetail { color: %1; font-size: 11px; }\n"
                 "#HeaderExportMenu::item, #RecentMenu::item { padding: 5px 24px 5px 12px; }\n")
             .arg(muted, text);
  // QColor::name() leaves out the alpha, so the fill is spelled out channel by channel as rgba().
  // The numbers go through chained arg calls and the finished text is then passed as one argument
  // with the other two.
  css += QString("#ImportDropOverlay { background: %1; border: 2px dashed %2; border-radius: 8px; color: %3; "
                 "font-size: 16px; font-weight: 600; }\n")
             .arg(QString("rgba(%1, %2, %3, %4)").arg(overlayFill.red()).arg(overlayFill.green()).arg(overlayFill.blue()).arg(overlayFill.alpha()),
                  emerald().name(),
                  dark ? oklch(0.845, 0.143, 164.978).name() : oklch(0.432, 0.095, 166.913).name());
  return css;
}

// ---- the overlay panels: AI Output, AI Patch, import and Render check ------------------------
// Cards on a raised surface over the document area; their fields, rows, badges and status lines.
static QString overlayPanelRules(bool dark) {
  // The light surface is pure white because the lightest grey step is not: grey 50 comes out as
  // #fafafa and serves as the raised tone. On dark the pair is grey 950 (#0a0a0a) and grey 900
  // (#171717).
  const QString surface = dark ? grey(950).name() : QColor(Qt::white).name();
  const QString raised = dark ? grey(900).name() : grey(50).name();
  const QString text = dark ? grey(100).name() : grey(900).name();
  const QString muted = dark ? grey(400).name() : grey(500).name();
  const QString cardBorder = dark ? grey(700).name() : grey(300).name();
  const QString rule = dark ? grey(800).name() : grey(200).name();
  const QString fieldBorder = dark ? grey(700).name() : grey(300).name();
  const QString badge = dark ? grey(800).name() : grey(200).name();
  const QString statusOk = dark ? grey(300).name() : grey(600).name();
  // The main button of a card is inverted against the theme. Its hover tone moves towards the
  // middle of the scale, to 300 on dark and 700 on light, so the text on it keeps its colour.
  const QString primaryFill = dark ? grey(100).name() : grey(900).name();
  const QString primaryText = dark ? grey(900).name() : grey(50).name();
  const QString primaryHover = dark ? grey(300).name() : grey(700).name();
  const QString green = dark ? oklch(0.765, 0.177, 163.223).name() : oklch(0.596, 0.145, 163.225).name();
  const QString greenText = dark ? oklch(0.845, 0.143, 164.978).name() : oklch(0.432, 0.095, 166.913).name();
  // Fill and text of a badge are chosen as a pair, dark fill with light text on dark and the
  // reverse on light. Changing one of them alone can cost the contrast.
  const QString greenFill = dark ? oklch(0.262, 0.051, 172.552).name() : oklch(0.95, 0.052, 163.051).name();
  const QString red = destructiveRed().name();
  const QString redText = dark ? oklch(0.808, 0.114, 19.571).name() : oklch(0.505, 0.213, 27.518).name();
  const QString redFill = dark ? oklch(0.258, 0.092, 26.042).name() : oklch(0.936, 0.032, 17.717).name();
  // Amber has two tones, so the dark theme just swaps the fill and the text of the light one.
  const QString amberFill = dark ? amber(900).name() : amber(100).name();
  const QString amberText = dark ? amber(100).name() : amber(900).name();
  QString css;
  // Selected by a property and not by an id, so any QFrame whose panelCard is "true" gets the card
  // look, and the button rules below apply inside it.
  css += QString("QFrame[panelCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: 10px; }\n")
             .arg(raised, cardBorder);
  css += QString("#PanelTitle { font-size: 14px; font-weight: 600; color: %1; }\n"
                 "#PanelCaption { font-size: 11px; color: %2; }\n"
                 "#PanelFieldLabel { font-size: 12px; font-weight: 500; color: %2; }\n")
             .arg(text, muted);
  // The focus rule changes the border's colour and not its width, so the text does not shift when
  // the field gains the focus.
  css += QString("#AiOutputText, #AiPatchText { background: %1; border: 1px solid %2; border-radius: 6px; "
                 "padding: 4px; font-family: 'JetBrains Mono', 'SF Mono', 'Menlo', 'Consolas', 'DejaVu Sans Mono', "
                 "'Liberation Mono', monospace; font-size: 12px; }\n"
                 "#AiOutputText:focus, #AiPatchText:focus { border-color: %3; }\n")
             .arg(surface, fieldBorder, accentBlue().name());
  // The :disabled rule has to stay last. It is exactly as specific as the [primary="true"] rule,
  // with one attribute or state more than the plain button rule, so only its later place lets a
  // disabled main button lose its solid fill.
  css += QString("QFrame[panelCard=\"true\"] QPushButton { font-size: 12px; font-weight: 500; padding: 4px 12px; }\n"
                 "QFrame[panelCard=\"true\"] QPushButton[primary=\"true\"] { background: %1; color: %2; border-color: %1; }\n"
                 "QFrame[panelCard=\"true\"] QPushButton[primary=\"true\"]:hover { background: %3; border-color: %3; }\n"
                 "QFrame[panelCard=\"true\"] QPushButton:disabled { color: %4; background: transparent; border-color: %5; }\n")
             .arg(primaryFill, primaryText, primaryHover, muted, rule);
  // A success is shown in a quiet grey and a refusal in red. A label with another value, or with
  // none, matches neither rule and keeps the text colour of the general QWidget rule.
  css += QString("QLabel[panelStatus=\"ok\"] { font-size: 12px; color: %1; }\n"
                 "QLabel[panelStatus=\"error\"] { font-size: 12px; color: %2; }\n")
             .arg(statusOk, redText);
  css += QString("#AiPatchSummary { background: %1; border: 1px solid %2; border-radius: 6px; }\n"
                 "#PanelRowName { font-size: 12px; color: %3; }\n"
                 "QLabel[panelRowValue=\"true\"] { font-size: 12px; color: %4; }\n")
             .arg(surface, rule, muted, text);
  // The import panel: framed green for a preview, red for a failed import.
  css += QString("#ImportPanel[state=\"preview\"] { border-color: %1; }\n"
                 "#ImportPanel[state=\"failed\"] { border-color: %2; }\n"
                 "#ImportPanelScroll, #ImportPanelScroll > QWidget, #ImportPanelContent { background: transparent; border: none; }\n"
                 "#ImportHeading { font-size: 14px; font-weight: 600; color: %3; }\n"
                 "#ImportPanel[state=\"failed\"] #ImportHeading { color: %4; }\n"
                 "#ImportFormatBadge { font-size: 11px; font-weight: 600; padding: 1px 6px; border-radius: 4px; "
                 "background: %5; color: %6; }\n")
             .arg(green, red, greenText, redText, badge, text);
  // A running import: its heading in the text colour and a slim bar filled in the accent colour.
  css += QString("#ImportProgressHeading { font-size: 14px; font-weight: 600; color: %1; }\n"
                 "#ImportProgressFile, #ImportProgressText { font-size: 12px; color: %2; }\n"
                 "#ImportProgressBar { background: %3; border: 1px solid %4; border-radius: 4px; max-height: 8px; }\n"
                 "#ImportProgressBar::chunk { background: %5; border-radius: 3px; }\n")
             .arg(text, muted, surface, fieldBorder, accentBlue().name());
  // The PDF import settings dialog: its text field framed, as the spin boxes beside it are.
  css += QString("#PdfImportSettingsDialog QLineEdit { border: 1px solid %1; border-radius: 4px; padding: 3px 5px; }\n"
                 "#PdfImportSettingsDialog QLineEdit:focus { border-color: %2; }\n")
             .arg(fieldBorder, accentBlue().name());
  // The frame rules apply inside the import panel only, while the status, message and footer rules
  // apply wherever those ids occur. The flat variant has one attribute more than the rule above
  // it, so it removes the frame and fill. The nine arguments follow the placeholder numbers, with
  // each badge's fill before its text.
  css += QString("#ImportPanel #RenderCheckPanel { background: %1; border: 1px solid %2; border-radius: 8px; }\n"
                 "#ImportPanel #RenderCheckPanel[flat=\"true\"] { background: transparent; border: none; }\n"
                 "#RenderCheckStatus { font-size: 11px; font-weight: 600; padding: 1px 6px; border-radius: 4px; }\n"
                 "#RenderCheckStatus[status=\"pass\"] { background: %3; color: %4; }\n"
                 "#RenderCheckStatus[status=\"fail\"] { background: %5; color: %6; }\n"
                 "#RenderCheckStatus[status=\"warning\"] { background: %7; color: %8; }\n"
                 "#RenderCheckMessage { font-size: 12px; }\n"
                 "#RenderCheckFooter { font-size: 11px; color: %9; }\n")
             .arg(surface, rule, greenFill, greenText, redFill, redText, amberFill, amberText, muted);
  return css;
}

QPalette applicationPalette(bool dark) {
  const QColor surface = dark ? grey(950) : QColor(Qt::white);
  const QColor raised = dark ? grey(900) : grey(50);
  const QColor text = dark ? grey(100) : grey(900);
  const QColor selected = dark ? grey(800) : grey(200);
  // The same steps as the QWidget:disabled rule in applicationStyleSheet, so disabled text looks
  // alike whether it is drawn from the palette or from the sheet.
  const QColor disabledText = dark ? grey(600) : grey(400);
  QPalette palette;
  // The groups are filled one by one because the disabled one differs in its three text roles.
  // Active and Inactive get equal colours, so a window does not change its look when it loses the
  // focus. Roles not set here keep the values of the default palette.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    palette.setColor(group, QPalette::Window, surface);
    palette.setColor(group, QPalette::WindowText, disabled ? disabledText : text);
    palette.setColor(group, QPalette::Base, surface);
    palette.setColor(group, QPalette::AlternateBase, raised);
    palette.setColor(group, QPalette::Text, disabled ? disabledText : text);
    palette.setColor(group, QPalette::Button, raised);
    palette.setColor(group, QPalette::ButtonText, disabled ? disabledText : text);
    palette.setColor(group, QPalette::BrightText, dark ? grey(50) : grey(950));
    // The highlight is a grey close to the surface, so the text on it keeps the normal text
    // colour, as in the style sheet's selection rules.
    palette.setColor(group, QPalette::Highlight, selected);
    palette.setColor(group, QPalette::HighlightedText, text);
    palette.setColor(group, QPalette::ToolTipBase, raised);
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::PlaceholderText, dark ? grey(600) : grey(400));
    palette.setColor(group, QPalette::Link, linkColour(dark));
    palette.setColor(group, QPalette::LinkVisited, linkColour(dark));
    // The bevels and frames the style draws.
    palette.setColor(group, QPalette::Light, dark ? grey(700) : QColor(Qt::white));
    palette.setColor(group, QPalette::Midlight, dark ? grey(800) : grey(100));
    palette.setColor(group, QPalette::Mid, dark ? grey(700) : grey(300));
    palette.setColor(group, QPalette::Dark, dark ? grey(950) : grey(400));
    palette.setColor(group, QPalette::Shadow, dark ? QColor(Qt::black) : grey(500));
  }
  return palette;
}

QString applicationStyleSheet(bool dark) {
  const QString surface = dark ? grey(950).name() : QColor(Qt::white).name();
  const QString raised = dark ? grey(900).name() : grey(50).name();
  const QString text = dark ? grey(100).name() : grey(900).name();
  const QString muted = dark ? grey(400).name() : grey(500).name();
  const QString rule = dark ? grey(800).name() : grey(200).name();
  const QString hover = dark ? grey(800).name() : grey(100).name();
  const QString selected = dark ? grey(800).name() : grey(200).name();
  QString css;
  // A type selector also matches subclasses, so this gives every widget under the sheet its text
  // colour and font. It is the least specific kind of rule, which lets any rule with an id,
  // property or state replace the colour.
  css += QString("QWidget { color: %1; font-family: 'Pretendard', 'Apple SD Gothic Neo', 'Noto Sans KR', "
                 "'Malgun Gothic', 'Segoe UI', sans-serif; }\n")
             .arg(text);
  // The surface is given to named containers and not to QWidget, so plain child widgets get no
  // fill of their own from this rule.
  css += QString("QMainWindow, #root, #DocumentColumn, #EditorPane, #PreviewPane { background: %1; }\n").arg(surface);
  css += QString("#AppHeader { background: %1; border-bottom: 1px solid %2; }\n").arg(surface, rule);
  css += "#Wordmark { font-size: 26px; font-weight: 700; }\n";
  css += QString("#StorageText, #StorageFooter QLabel { color: %1; }\n").arg(muted);
  // The kind property takes the values of StatusMessage::kind, "error" and "ok"; a new kind would
  // need its own rule here.
  css += QString("#StatusLine[kind=\"error\"] { color: %1; }\n").arg(errorTextColour(dark).name());
  css += QString("#StatusLine[kind=\"ok\"] { color: %1; }\n").arg(muted);
  css += QString("#OfflineBanner { background: %1; color: %2; font-size: 12px; font-weight: 500; padding: 4px; }\n")
             .arg(amber(100).name(), amber(900).name());
  css += QString("#WorkspaceSidebar { background: %1; border-right: 1px solid %2; }\n").arg(raised, rule);
  // The sidebar rows' buttons and the trash rows' compact buttons.
  css += QString("#RowActions QToolButton { background: transparent; border: 1px solid transparent; "
                 "border-radius: 4px; padding: 0; font-size: 15px; }\n"
                 "#RowActions QToolButton:hover { background: %1; }\n"
                 "#RowActions QToolButton:focus { border-color: %2; }\n"
                 "QPushButton[trashAction=\"true\"] { padding: 1px 6px; font-size: 12px; }\n")
             .arg(dark ? grey(700).name() : grey(300).name(), muted);
  css += QString("#StorageFooter { background: %1; border-top: 1px solid %2; font-size: 11px; }\n").arg(raised, rule);
  // Trees and lists take the raised tone without a border, so they blend into the sidebar, which
  // has the same background.
  css += QString("QTreeView, QListView { background: %1; border: none; font-size: 14px; }\n").arg(raised);
  // Hover stands before selected because both are equally specific: a selected row under the
  // pointer keeps the selection. On dark both use grey 800, on light they are grey 100 and 200.
  css += QString("QTreeView::item:hover, QListView::item:hover { background: %1; }\n").arg(hover);
  css += QString("QTreeView::item:selected, QListView::item:selected { background: %1; color: %2; }\n")
             .arg(selected, text);
  // Selected text keeps the text colour on the selection grey (the platform's white would vanish
  // on a light grey).
  css += QString("QLineEdit, QTextEdit, QTextBrowser, QPlainTextEdit { background: %1; border: none; "
                 "selection-background-color: %2; selection-color: %3; }\n")
             .arg(surface, selected, text);
  // Dialogs (message boxes, file dialogs) take their surfaces from the application palette; their
  // text, tool tips and disabled controls follow the theme here.
  css += QString("QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 2px 4px; }\n")
             .arg(raised, text, rule);
  // One state makes this stronger than the plain QWidget rule but weaker than any rule with an id,
  // so a named label with its own colour, such as #SlashCommandDescription, keeps it when
  // disabled.
  css += QString("QWidget:disabled { color: %1; }\n").arg(dark ? grey(600).name() : grey(400).name());

  // No height is given here: TitleField works it out from the font in refit, which it runs again
  // when the font or style changes, so a new size needs no change there.
  css += "#TitleField { font-size: 40px; font-weight: 700; }\n";
  // The base look of all buttons. The header, card, row and bubble buttons replace parts of it
  // with more specific selectors, so a property added here shows up on them too unless they set it
  // themselves.
  css += QString("QPushButton, QToolButton { background: transparent; border: 1px solid %1; border-radius: 6px; "
                 "padding: 3px 8px; }\n")
             .arg(rule);
  css += QString("QPushButton:hover, QToolButton:hover { background: %1; }\n").arg(hover);
  // The editor and the preview share one size, so a change belongs to both.
  css += "#BodyEditor, #PreviewPane { font-size: 16px; }\n";
  css += QString("#SlashCommandMenu { background: %1; border: 1px solid %2; border-radius: 8px; }\n").arg(surface, rule);
  css += QString("#SlashCommandHeading { color: %1; font-size: 11px; font-weight: 600; padding: 2px 8px; }\n").arg(muted);
  css += QString("#SlashCommandList, #SlashCommandMenu QScrollArea { background: %1; }\n").arg(surface);
  // One highlighted entry, which the pointer and the arrow keys move alike.
  css += QString("#SlashCommandEntry { border-radius: 6px; }\n#SlashCommandEntry[highlighted=\"true\"] { background: %1; }\n")
             .arg(selected);
  css += "#SlashCommandLabel { font-size: 14px; font-weight: 500; }\n";
  css += QString("#SlashCommandDescription { color: %1; font-size: 12px; }\n").arg(muted);
  css += QString("#FormattingBubble { background: %1; border: 1px solid %2; border-radius: 8px; }\n").arg(surface, rule);
  css += "#BubbleButton { border: none; padding: 2px 7px; font-size: 12px; font-weight: 600; }\n";
  // White text needs a dark fill in both themes. On dark, grey 900 (#171717) would hardly stand
  // out from the bubble's own #0a0a0a, so 700 (#404040) is used.
  css += QString("#BubbleButton[active=\"true\"] { background: %1; color: white; }\n").arg(grey(dark ? 700 : 900).name());
  css += QString("QMenuBar { background: %1; border-bottom: 1px solid %2; }\n").arg(raised, rule);
  css += QString("QMenuBar::item { background: transparent; padding: 3px 8px; }\n"
                 "QMenuBar::item:selected { background: %1; }\n").arg(hover);
  css += QString("QMenu { background: %1; border: 1px solid %2; }\n").arg(surface, rule);
  css += QString("QMenu::item:selected { background: %1; }\n").arg(hover);
  // The lines between a menu's groups, seen on the dark surface as on the light one.
  css += QString("QMenu::separator { height: 1px; background: %1; margin: 4px 6px; }\n")
             .arg(dark ? grey(700).name() : grey(300).name());
  // Styled by its own id and hover state, with the same hover grey as the QMenu::item:selected
  // rule above, so the entry matches its neighbours apart from the text colour.
  css += QString("#DestructiveMenuItem { color: %1; padding: 4px 24px; background: transparent; }\n"
                 "#DestructiveMenuItem:hover { background: %2; }\n")
             .arg(errorTextColour(dark).name(), hover);
  // The grid review panel under the preview: cards on the raised surface, tables on the page's.
  css += QString("#GridReviewPanel { background: %1; border-top: 1px solid %2; }\n"
                 "#GridReviewPanel QScrollArea, #GridReviewPanel QScrollArea > QWidget > QWidget { background: %1; }\n"
                 "#GridCard { background: %3; border: 1px solid %2; border-radius: 8px; }\n")
             .arg(surface, rule, raised);
  // The tree and list rules above do not reach tables, so they are coloured here in full. Header
  // sections draw only their right and bottom edges; with all four, neighbouring sections would
  // show double lines. The corner button is a separate part and needs its own fill to match the
  // headers.
  css += QString("QTableWidget { background: %1; gridline-color: %2; border: 1px solid %2; "
                 "selection-background-color: %3; selection-color: %4; }\n"
                 "QHeaderView { background: %5; border: none; }\n"
                 "QHeaderView::section { background: %5; color: %6; border: none; border-right: 1px solid %2; "
                 "border-bottom: 1px solid %2; padding: 2px 6px; }\n"
                 "QTableCornerButton::section { background: %5; border: none; }\n")
             .arg(surface, rule, selected, text, raised, muted);
  css += QString("QSplitter::handle { background: %1; }\n").arg(rule);
  // Slim scroll bars without arrow buttons.
  const QString thumb = dark ? grey(700).name() : grey(300).name();
  const QString thumbHover = dark ? grey(600).name() : grey(400).name();
  // Of the 10px width the 2px margins leave a thumb 6px wide, and the minimum length of 24px keeps
  // it easy to grab in a long document. The line and page parts are emptied explicitly, since a
  // customised scroll bar needs its other parts styled as well.
  css += QString("QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }\n"
                 "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }\n"
                 "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 24px; margin: 2px; }\n"
                 "QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 24px; margin: 2px; }\n"
                 "QScrollBar::handle:hover { background: %2; }\n"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }\n"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
             .arg(thumb, thumbHover);
  // Both sets come after the shared rules, so they would win wherever two selectors are equally
  // specific.
  css += appHeaderRules(dark);
  css += overlayPanelRules(dark);
  return css;
}

}  // namespace liro::ui
