// Layout quality of whole renders, measured in the output's pixels: screens drawn here with known
// text, colours and masks (a settings dialog, a toolbar and menu, a two-column article reflowed in
// both directions, a dark code list, a centred title on a gradient over noise, a grid table with
// right-aligned numbers, turned labels, 12 px text at 1x and 2x, an Arabic target) and two
// screenshots of the program's own Chinese windows read by Tesseract through kelvane-ocr-probe,
// each with hand-written translations and again with translations 1.6 times longer. Per screen:
//   fit          every drawn line's ink inside its planned box and the image;
//   overlap      no two lines' drawn ink boxes crossing by more than 1 px (stress: at most 1 %);
//   kept         icons, separators and button edges unchanged;
//   source gone  Tesseract finds no changed source line again where it stood;
//   contrast     the drawn text against its erased background, WCAG, at least
//                min(4.5, 0.9 x the source line's);
//   legibility   Tesseract's reading of each drawn line against its text: at most 5 % of the
//                characters wrong in English, 10 % in Chinese (screens as written);
//   alignment    left edges, centres or right edges kept within 2 px; sizes under 0.6 of the
//                source listed.
// Drawn ink is what the output has beyond the same plans erased without text. Everything goes to
// build/screenshots/translate/layout/<screen>/: before.png, after.png, plans.png (erase areas red,
// planned ink boxes green, overlapping ones magenta), report.json and report.md (the table).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "desktop_testing.h"
#include "ink_sampling.h"
#include "layout_fixture.h"
#include "locations.h"
#include "recognition_json.h"
#include "text_units.h"
#include "translate_renderer.h"
#include "translation_units.h"

namespace kelvane::render {
namespace {

// What the generator knows of one line it drew.
struct SourceLine {
  KVOCRLine line;
  QRectF ink;
  QColor fg, bg;
  Alignment align = Alignment::natural;
};

struct QualityScreen {
  QString name;
  QString target;
  QImage image;
  std::vector<SourceLine> drawn;
  // The recognised paragraphs (drawn screens: one block per `block()` call) and the translations.
  std::vector<KVOCRParagraph> paragraphs;
  LineTranslations translations;
  std::vector<std::vector<QUuid>> reflowUnits;
  // Pixels nothing may change: icons, separators, button edges.
  std::vector<QRect> kept;
  QtTextEngine engine;

  QualityScreen(QString n, QString t, QSize size, QColor bg, QColor bgEnd = {})
      : name(std::move(n)), target(std::move(t)), image(test::background(size, bg, bgEnd)) {}

  const SourceLine& add(const char* text, QPointF origin, double size, QColor fg, QColor bg, const char* translation,
                        Alignment align = Alignment::natural, double angle = 0, QFont::Weight weight = QFont::Normal) {
    const test::DrawnLine line =
        test::drawText(image, engine, test::textSpec(QString::fromUtf8(text), origin, size, fg, angle, weight));
    drawn.push_back({line.line, line.ink, fg, bg, align});
    if (paragraphs.empty()) paragraphs.emplace_back();
    paragraphs.back().lines.push_back(line.line);
    if (translation) translations[line.line.id] = QString::fromUtf8(translation);
    return drawn.back();
  }
  // The lines added next form a recognised paragraph of their own.
  void block() {
    if (paragraphs.empty() || !paragraphs.back().lines.empty()) paragraphs.emplace_back();
  }
  // The last paragraph's lines translated as one text, split over them as the engines write back.
  void translateBlock(const char* translation) {
    assignUnitTranslation(QString::fromUtf8(translation), paragraphs.back().lines, translations);
    std::vector<QUuid> unit;
    for (const KVOCRLine& l : paragraphs.back().lines) unit.push_back(l.id);
    reflowUnits.push_back(unit);
  }
  void fill(const QRect& r, QColor c, bool keep = false) {
    QPainter(&image).fillRect(r, c);
    if (keep) kept.push_back(r);
  }
  // A filled button whose one-pixel border must stay.
  void button(const QRect& r, QColor fill, QColor border) {
    QPainter p(&image);
    p.fillRect(r, border);
    p.fillRect(r.adjusted(1, 1, -1, -1), fill);
    kept.push_back(QRect(r.left(), r.top(), r.width(), 1));
    kept.push_back(QRect(r.left(), r.bottom(), r.width(), 1));
    kept.push_back(QRect(r.left(), r.top(), 1, r.height()));
    kept.push_back(QRect(r.right(), r.top(), 1, r.height()));
  }
  const SourceLine* source(const QUuid& id) const {
    for (const SourceLine& s : drawn)
      if (s.line.id == id) return &s;
    return nullptr;
  }
};

using ScreenMaker = std::function<QualityScreen()>;

QualityScreen settingsDialog() {
  QualityScreen s(QStringLiteral("settings-zh-en"), QStringLiteral("en"), {760, 440}, QColor(246, 247, 249));
  const QColor text(30, 32, 36), pane(246, 247, 249), blue(52, 120, 246);
  s.fill(QRect(0, 60, 760, 1), QColor(210, 212, 218), true);
  s.fill(QRect(24, 88, 20, 20), QColor(90, 90, 200), true);
  s.add("设置", {24, 40}, 22, text, pane, "Settings", Alignment::natural, 0, QFont::Bold);
  s.block();
  s.add("常规", {60, 106}, 16, text, pane, "General");
  s.add("截图后自动复制", {60, 150}, 16, text, pane, "Copy after capture");
  s.add("保存位置", {60, 194}, 16, text, pane, "Save location");
  s.add("快捷键", {60, 238}, 16, text, pane, "Shortcuts");
  s.button(QRect(480, 360, 110, 40), blue, QColor(30, 80, 200));
  s.button(QRect(610, 360, 110, 40), QColor(255, 255, 255), QColor(190, 192, 198));
  s.block();
  s.add("确定", {519, 387}, 16, QColor(255, 255, 255), blue, "OK", Alignment::center);
  s.block();
  s.add("取消", {649, 387}, 16, text, QColor(255, 255, 255), "Cancel", Alignment::center);
  return s;
}

QualityScreen toolbarMenu() {
  QualityScreen s(QStringLiteral("toolbar-en-zh"), QStringLiteral("zh-Hans"), {760, 300}, QColor(252, 252, 252));
  const QColor bar(232, 234, 238), text(28, 28, 30), menu(252, 252, 252);
  s.fill(QRect(0, 0, 760, 56), bar);
  s.fill(QRect(0, 56, 760, 1), QColor(200, 200, 206), true);
  const char* labels[][2] = {{"Open", "打开"}, {"Save As", "另存为"}, {"Export", "导出"}, {"Print", "打印"}};
  int x = 16;
  for (const auto& l : labels) {
    s.fill(QRect(x, 14, 16, 16), QColor(70, 130, 180), true);
    s.block();
    s.add(l[0], {double(x + 22), 30}, 14, text, bar, l[1]);
    x += 150;
  }
  s.block();
  s.add("New window", {40, 100}, 15, text, menu, "新建窗口");
  s.add("Close tab", {40, 136}, 15, text, menu, "关闭标签页");
  s.add("Recently closed", {40, 172}, 15, text, menu, "最近关闭的");
  s.fill(QRect(30, 190, 300, 1), QColor(220, 220, 224), true);
  s.block();
  s.add("Quit", {40, 222}, 15, text, menu, "退出");
  return s;
}

// Two columns of running text at `size` and `pitch`; each column is one paragraph translated whole
// and reflowed.
void twoColumns(QualityScreen& s, const std::vector<const char*>& left, const char* leftTranslation,
                const std::vector<const char*>& right, const char* rightTranslation, double size, double pitch) {
  const QColor text(36, 36, 40), paper = s.image.pixelColor(0, 0);
  for (const auto& [column, x, translation] :
       {std::tuple(&left, 30.0, leftTranslation), std::tuple(&right, 430.0, rightTranslation)}) {
    s.block();
    for (std::size_t i = 0; i < column->size(); ++i)
      s.add((*column)[i], {x, 60 + pitch * double(i)}, size, text, paper, nullptr);
    s.translateBlock(translation);
  }
}

QualityScreen articleEnglishToChinese() {
  QualityScreen s(QStringLiteral("article-en-zh"), QStringLiteral("zh-Hans"), {820, 300}, QColor(255, 255, 255));
  twoColumns(s,
             {"Screenshots are kept in the capture", "folder for thirty days before they are",
              "moved to the trash, unless you pin", "them in the library."},
             "截图会在截图文件夹中保留三十天，之后移到回收站，除非你把它们固定在图库中。",
             {"Every capture can be translated in", "place: the text is recognised, sent",
              "to the chosen engine and drawn back", "over the original lines."},
             "每张截图都可以原地翻译：识别出文字，发送到所选的引擎，再绘制回原来的文字行上。", 17, 28);
  return s;
}

QualityScreen articleChineseToEnglish() {
  QualityScreen s(QStringLiteral("article-zh-en"), QStringLiteral("en"), {820, 300}, QColor(250, 249, 246));
  twoColumns(s, {"截图会在截图文件夹中保留三十", "天，之后移到回收站，除非你把", "它们固定在图库中。"},
             "Screenshots stay in the capture folder for thirty days and then move to the trash, unless you pin them.",
             {"每张截图都可以原地翻译：识别", "出文字，发送到所选的引擎，再", "绘制回原来的文字行上。"},
             "Any capture can be translated in place: its text is read, translated and drawn back.", 18, 32);
  return s;
}

QualityScreen codeList() {
  QualityScreen s(QStringLiteral("code-dark"), QStringLiteral("zh-Hans"), {640, 260}, QColor(30, 32, 38));
  const QColor fg(220, 224, 230), bg(30, 32, 38);
  const char* rows[][2] = {{"Build finished", "构建完成"},
                           {"Running tests", "正在运行测试"},
                           {"All checks passed", "全部检查通过"},
                           {"Deploying release", "正在部署版本"}};
  for (int i = 0; i < 4; ++i) {
    s.fill(QRect(20, 40 + 50 * i - 14, 12, 12), QColor(90, 200, 120), true);
    s.add(rows[i][0], {48, 40.0 + 50 * i}, 17, fg, bg, rows[i][1]);
  }
  return s;
}

QualityScreen banner() {
  QualityScreen s(QStringLiteral("banner-centred"), QStringLiteral("zh-Hans"), {720, 200}, QColor(40, 70, 160),
                  QColor(120, 60, 170));
  QRandomGenerator noise(7);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 720; ++x)
      if (y < 40 || y > 160) {
        const QColor c = s.image.pixelColor(x, y);
        const int d = int(noise.bounded(13)) - 6;
        s.image.setPixelColor(x, y,
                              QColor(std::clamp(c.red() + d, 0, 255), c.green(), std::clamp(c.blue() + d, 0, 255)));
      }
  const auto metrics = s.engine.measure(QStringLiteral("Welcome to the new release"), 30, QFont::Bold);
  s.add("Welcome to the new release", {360 - metrics.width / 2, 110}, 30, QColor(255, 255, 255), QColor(80, 65, 165),
        "欢迎使用新版本", Alignment::center, 0, QFont::Bold);
  return s;
}

// A grid of names and sizes: the names start at their cell's left, the sizes end at its right.
QualityScreen gridTable() {
  QualityScreen s(QStringLiteral("grid-table"), QStringLiteral("zh-Hans"), {560, 260}, QColor(255, 255, 255));
  const QColor text(30, 30, 34), paper(255, 255, 255), rule(205, 208, 214);
  const char* rows[][4] = {{"Holiday photos", "假日照片", "12 files", "12 个文件"},
                           {"Receipts", "收据", "3 files", "3 个文件"},
                           {"Screen recordings", "屏幕录制", "148 files", "148 个文件"},
                           {"Drafts", "草稿", "7 files", "7 个文件"}};
  for (int i = 0; i <= 5; ++i) s.fill(QRect(20, 20 + 44 * i, 520, 1), rule, true);
  for (int x : {20, 320, 539}) s.fill(QRect(x, 20, 1, 221), rule, true);
  s.add("Name", {36, 50}, 16, text, paper, "名称", Alignment::natural, 0, QFont::Bold);
  const double sizeWidth = s.engine.measure(QStringLiteral("Size"), 16, QFont::Bold).width;
  s.add("Size", {520 - sizeWidth, 50}, 16, text, paper, "大小", Alignment::right, 0, QFont::Bold);
  s.block();
  for (int i = 0; i < 4; ++i) s.add(rows[i][0], {36, 94.0 + 44 * i}, 16, text, paper, rows[i][1]);
  s.block();
  for (int i = 0; i < 4; ++i) {
    const double w = s.engine.measure(QString::fromUtf8(rows[i][2]), 16, QFont::Normal).width;
    s.add(rows[i][2], {520 - w, 94.0 + 44 * i}, 16, text, paper, rows[i][3], Alignment::right);
  }
  return s;
}

QualityScreen tiltedLabels() {
  QualityScreen s(QStringLiteral("tilted"), QStringLiteral("de"), {640, 260}, QColor(255, 255, 255));
  s.add("Sticky note here", {60, 80}, 22, QColor(20, 20, 20), QColor(255, 255, 255), "Notiz hier", Alignment::natural,
        3);
  s.block();
  s.add("Turned stamp", {340, 160}, 22, QColor(160, 20, 20), QColor(255, 255, 255), "Stempel", Alignment::natural, 8);
  s.block();
  s.add("Straight caption", {60, 230}, 18, QColor(20, 20, 20), QColor(255, 255, 255), "Gerade Bildunterschrift");
  return s;
}

// A small settings list at 12 px, drawn at 1x and, with every length doubled, at 2x.
QualityScreen smallText(int scale) {
  const double k = scale;
  QualityScreen s(QStringLiteral("small-12px-%1x").arg(scale), QStringLiteral("zh-Hans"), {int(360 * k), int(170 * k)},
                  QColor(247, 247, 248));
  const QColor text(40, 40, 44), pane(247, 247, 248);
  s.fill(QRect(int(12 * k), int(18 * k), int(10 * k), int(10 * k)), QColor(60, 140, 90), true);
  const char* rows[][2] = {{"Check for updates", "检查更新"},
                           {"Send error reports", "发送错误报告"},
                           {"Use hardware decoding", "使用硬件解码"},
                           {"Show tips at start", "启动时显示提示"}};
  for (int i = 0; i < 4; ++i) s.add(rows[i][0], {30 * k, (28 + 34 * i) * k}, 12 * k, text, pane, rows[i][1]);
  return s;
}

QualityScreen arabicTarget() {
  QualityScreen s(QStringLiteral("arabic-target"), QStringLiteral("ar"), {640, 220}, QColor(248, 248, 250));
  const QColor text(25, 25, 30), pane(248, 248, 250);
  s.add("Settings", {400, 60}, 20, text, pane, "الإعدادات");
  s.block();
  s.add("General options", {400, 110}, 16, text, pane, "الخيارات العامة");
  s.add("Language", {400, 150}, 16, text, pane, "اللغة");
  return s;
}

// The hand-written map of a screenshot: the first key that the recognised text (spaces left out)
// contains gives the translation; lines matching no key stay as they are.
using PhraseMap = std::vector<std::pair<const char*, const char*>>;

QualityScreen screenshot(const char* name, const char* file, const PhraseMap& phrases, std::size_t atLeast) {
  QualityScreen s(QString::fromUtf8(name), QStringLiteral("en"), {1, 1}, Qt::white);
  const QString path = QString::fromLocal8Bit(kelvane::test::location("KELVANE_SOURCE_DIR")) +
                       QStringLiteral("/translate/render/tests/fixtures/") + QString::fromUtf8(file);
  s.image = QImage(path).convertToFormat(QImage::Format_RGB32);
  EXPECT_FALSE(s.image.isNull()) << path.toStdString();
  QProcess probe;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  probe.setProcessEnvironment(environment);
  probe.start(QString::fromLocal8Bit(kelvane::test::location("KELVANE_OCR_PROBE")), {path});
  // No deadline: recognition under the sanitizers takes its time; the run's timeout bounds a hang.
  EXPECT_TRUE(probe.waitForFinished(-1));
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  auto paragraphs = paragraphsFromProbeJson(probe.readAllStandardOutput());
  EXPECT_TRUE(paragraphs.has_value());
  if (paragraphs) s.paragraphs = std::move(*paragraphs);
  std::size_t matched = 0;
  for (const KVOCRParagraph& paragraph : s.paragraphs)
    for (const KVOCRLine& line : paragraph.lines) {
      const QString compact = QString(line.text).remove(QLatin1Char(' '));
      for (const auto& [key, translation] : phrases)
        if (compact.contains(QString::fromUtf8(key))) {
          s.translations[line.id] = QString::fromUtf8(translation);
          ++matched;
          break;
        }
    }
  EXPECT_GE(matched, atLeast) << name << ": the recognition no longer finds the window's texts";
  s.reflowUnits = multiLineParagraphUnits(s.paragraphs);
  return s;
}

QualityScreen mainWindow() {
  // Sentences before the labels they contain.
  static const PhraseMap phrases = {
      {"添加要监听", "Add folders to watch: new or changed images are compressed in place."},
      {"点击", "Click \"Add folder\" and images put in it are compressed."},
      {"所有处理都在本机", "Everything is processed here; no image is uploaded."},
      {"还没有监听", "No watched folders yet"},
      {"添加文件夹", "Add folder"},
      {"自动压缩", "Auto compress"},
      {"压缩工作台", "Compress"},
      {"智能抠图", "Cutout"},
      {"功能", "Tools"},
      {"登录", "Sign in"},
  };
  return screenshot("main-window-zh-en", "main-window.png", phrases, 6);
}

QualityScreen settingsWindow() {
  static const PhraseMap phrases = {
      {"登录桌面后", "Runs Kelvane in the background after sign-in"},
      {"登录时启动", "Start at sign-in"},
      {"压缩结果默认", "Results are saved to this folder"},
      {"右键菜单", "Where right-click and shortcut results go"},
      {"覆盖前的原图", "Replaced originals go to the trash and can be restored"},
      {"被覆盖的原图", "Days replaced originals stay in the trash"},
      {"默认保存位置", "Save location"},
      {"右键压缩的输出", "Right-click output"},
      {"原图保留时间", "Keep originals"},
      {"选择文件夹", "Choose folder"},
      {"覆盖原文件", "Replace"},
      {"保存到默认文件夹", "Save to folder"},
      {"压缩工作台", "Compress"},
      {"快捷键", "Shortcuts"},
      {"回收站", "Trash"},
      {"反馈", "Feedback"},
      {"关于", "About"},
      {"通用", "General"},
      {"设置", "Settings"},
      {"功能", "Tools"},
      {"登录", "Sign in"},
  };
  return screenshot("settings-window-zh-en", "settings-window.png", phrases, 10);
}

// The translation 1.6 times as long (by characters), repeating its own words.
QString stretched(const QString& t) {
  const qsizetype want = qsizetype(std::ceil(1.6 * text::characterCount(t)));
  QString out = t;
  const bool cjk = containsCJK(t);
  while (text::characterCount(out) < want) out += (cjk ? QString() : QStringLiteral(" ")) + t;
  return text::characterCount(out) > want && cjk ? out.left(want) : out;
}

// Characters of `got` that differ from `want` (Levenshtein over code points) per character of
// `want`; spaces are left out for CJK text, runs of whitespace count as one space otherwise.
double characterError(const QString& want, const QString& got, bool cjk) {
  const auto norm = [cjk](const QString& s) {
    QString t = s.simplified().normalized(QString::NormalizationForm_C);
    if (cjk) t.remove(QLatin1Char(' '));
    return t.toUcs4();
  };
  const QList<uint> a = norm(want), b = norm(got);
  std::vector<int> row(std::size_t(b.size()) + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = int(j);
  for (qsizetype i = 1; i <= a.size(); ++i) {
    int diag = row[0];
    row[0] = int(i);
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const int up = row[std::size_t(j)];
      row[std::size_t(j)] = std::min({up + 1, row[std::size_t(j - 1)] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return a.isEmpty() ? 0 : double(row.back()) / double(a.size());
}

// Tesseract's reading of `area` of `image` as one line, scaled up three times on a margin of the
// area's corner colour.
QString ocr(const QImage& image, const QRect& area, const QString& languages) {
  QTemporaryDir dir;
  const QRect inside = area & image.rect();
  if (inside.isEmpty()) return {};
  const QImage crop = image.copy(inside).scaled(inside.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage framed(crop.size() + QSize(40, 40), QImage::Format_RGB32);
  framed.fill(crop.pixel(0, 0));
  QPainter(&framed).drawImage(20, 20, crop);
  const QString path = dir.filePath(QStringLiteral("line.png"));
  framed.save(path);
  // One text line first; Tesseract's line finder misses some short CJK lines there and reads
  // nothing, which the raw-line mode reads.
  for (const char* mode : {"7", "13"}) {
    QProcess t;
    // One thread: Tesseract's worker threads spin for turns on a loaded machine and take minutes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    t.setProcessEnvironment(environment);
    t.start(QStringLiteral("tesseract"), {path, QStringLiteral("stdout"), QStringLiteral("-l"), languages,
                                          QStringLiteral("--psm"), QString::fromLatin1(mode)});
    // No deadline: the test run's own timeout bounds a hang.
    EXPECT_TRUE(t.waitForFinished(-1));
    const QString read = QString::fromUtf8(t.readAllStandardOutput()).trimmed();
    if (!read.isEmpty()) return read;
  }
  return {};
}

QJsonArray rectJson(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

RGB rgbOfPixel(QRgb c) { return {qRed(c) / 255.0, qGreen(c) / 255.0, qBlue(c) / 255.0, 1}; }

// The most common colour of `area` (the lowest two bits of each channel left out): the page
// under a source line.
QRgb commonColour(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) & 0xfcfcfcu];
  QRgb best = 0;
  int most = -1;
  for (const auto& [c, n] : counts)
    if (n > most) {
      best = c;
      most = n;
    }
  return best | 0xff000000u;
}

// The pixel of `area` farthest from `background`.
QRgb farthest(const QImage& image, const QRect& area, QRgb background) {
  QRgb best = background;
  int distance = -1;
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (const int d = channelDistance(image.pixel(x, y), background); d > distance) {
        distance = d;
        best = image.pixel(x, y);
      }
  return best;
}

// One drawn line as the output shows it.
struct DrawnInk {
  // In the line's own (unturned) frame; empty when nothing was drawn.
  QRectF box;
  QRgb darkest = 0;  // the ink pixel farthest from the erased background
  QRgb background = 0;
};

void checkScreen(QualityScreen s, bool stress) {
  if (stress) {
    s.name += QStringLiteral("-stress");
    for (auto& [id, t] : s.translations) t = stretched(t);
  }
  const std::string name = s.name.toStdString();
  QFuture<RenderResult> future = render(s.image, s.paragraphs, s.translations, s.target, s.reflowUnits);
  future.waitForFinished();
  const RenderResult result = future.result();
  ASSERT_EQ(result.status, RenderResult::Status::ok) << name << ": " << result.error.toStdString();
  const QImage before = s.image.convertToFormat(QImage::Format_RGB32);
  const QImage after = result.image.convertToFormat(QImage::Format_RGB32);
  // The same plans erased without their text: what the output would be without ink.
  std::vector<LinePlan> eraseOnly = result.plans;
  for (LinePlan& plan : eraseOnly) plan.typeset.reset();
  const QImage erased = drawPlans(s.image, eraseOnly, s.engine).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(erased.isNull());

  // Drawn ink: pixels more than 24 levels from the erased output. Each belongs to the lines whose
  // planned box (1.5 px out, in the line's frame) holds it; ink in no box is stray.
  std::vector<DrawnInk> inks(result.plans.size());
  std::vector<QTransform> back(result.plans.size());
  for (std::size_t i = 0; i < result.plans.size(); ++i) back[i] = lineTurn(result.plans[i]).inverted();
  int stray = 0;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x) {
      const QRgb a = after.pixel(x, y), e = erased.pixel(x, y);
      if (channelDistance(a, e) <= 24) continue;
      bool owned = false;
      for (std::size_t i = 0; i < result.plans.size(); ++i) {
        const LinePlan& plan = result.plans[i];
        if (!plan.typeset) continue;
        const QPointF q = back[i].map(QPointF(x + 0.5, y + 0.5));
        if (!plan.placement.inkRect.adjusted(-1.5, -1.5, 1.5, 1.5).contains(q)) continue;
        owned = true;
        DrawnInk& ink = inks[i];
        const QRectF pixel(q.x() - 0.5, q.y() - 0.5, 1, 1);
        ink.box = ink.box.isNull() ? pixel : ink.box.united(pixel);
        if (channelDistance(a, e) > channelDistance(ink.darkest, ink.background)) {
          ink.darkest = a;
          ink.background = e;
        }
      }
      stray += !owned;
    }
  EXPECT_EQ(stray, 0) << name << ": ink outside every planned box";

  int keptChanged = 0;
  for (const QRect& r : s.kept)
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) keptChanged += before.pixel(x, y) != after.pixel(x, y);
  EXPECT_EQ(keptChanged, 0) << name << ": icons, separators or button edges changed";

  QJsonArray lines, overlaps, smallScales;
  int drawnLines = 0, pairs = 0;
  double worstLatin = 0, worstCJK = 0;
  for (std::size_t i = 0; i < result.plans.size(); ++i) {
    const LinePlan& plan = result.plans[i];
    const Placement& p = plan.placement;
    if (!plan.typeset) continue;
    ++drawnLines;
    const SourceLine* src = s.source(p.lineID);
    const KVOCRLine* line = nullptr;
    for (const KVOCRParagraph& paragraph : s.paragraphs)
      for (const KVOCRLine& l : paragraph.lines)
        if (l.id == p.lineID) line = &l;
    EXPECT_TRUE(line) << name;
    if (!line) continue;
    const DrawnInk& ink = inks[i];
    const QTransform turn = lineTurn(plan);
    QJsonObject row{{QStringLiteral("source"), line->text},       {QStringLiteral("text"), p.text},
                    {QStringLiteral("fontSize"), p.fontSize},     {QStringLiteral("sourceSize"), p.sourceSize},
                    {QStringLiteral("hScale"), p.hScale},         {QStringLiteral("planned"), rectJson(p.inkRect)},
                    {QStringLiteral("drawn"), rectJson(ink.box)}, {QStringLiteral("tilted"), plan.tilted}};
    // Fit: something drawn, inside its planned box (ownership already holds it to 1.5 px) and the
    // image.
    const QRectF onImage = turn.mapRect(ink.box);
    const bool fits = !ink.box.isNull() && QRectF(after.rect()).contains(onImage);
    row[QStringLiteral("fits")] = fits;
    EXPECT_TRUE(fits) << name << ": " << p.text.toStdString();
    // Overlap of the drawn boxes on the image.
    for (std::size_t j = i + 1; j < result.plans.size(); ++j) {
      if (!result.plans[j].typeset) continue;
      ++pairs;
      const QRectF both = onImage & lineTurn(result.plans[j]).mapRect(inks[j].box);
      if (both.width() > 1 && both.height() > 1)
        overlaps.append(QJsonArray{p.text, result.plans[j].placement.text, rectJson(both)});
    }
    // Contrast: the drawn ink's extreme pixel against the erased background under it, beside the
    // source's (the generator's colours, else the same reading of the capture).
    const double drawnRatio = contrastRatio(rgbOfPixel(ink.darkest), rgbOfPixel(ink.background));
    double sourceRatio = 0;
    if (src) {
      sourceRatio = contrastRatio(test::rgbOf(src->fg), test::rgbOf(src->bg));
    } else {
      const QRect area = line->pixelRect.toAlignedRect();
      const QRgb page = commonColour(before, area);
      sourceRatio = contrastRatio(rgbOfPixel(farthest(before, area, page)), rgbOfPixel(page));
    }
    row[QStringLiteral("contrast")] = drawnRatio;
    row[QStringLiteral("sourceContrast")] = sourceRatio;
    EXPECT_GE(drawnRatio, std::min(4.5, 0.9 * sourceRatio)) << name << ": " << p.text.toStdString();
    if (p.fontSize < 0.6 * p.sourceSize) smallScales.append(QJsonArray{p.text, p.fontSize / p.sourceSize});
    // Alignment (level lines): the edge or centre the source had, from the drawn ink.
    if (!plan.tilted && !ink.box.isNull()) {
      const Alignment align = src ? src->align : p.alignment;
      const QRectF sourceInk = src ? src->ink : p.sourceInk;
      const bool right = align == Alignment::right || (align == Alignment::natural && isRightToLeftLanguage(s.target));
      const double offset = align == Alignment::center ? ink.box.center().x() - sourceInk.center().x()
                            : right                    ? ink.box.right() - sourceInk.right()
                                                       : ink.box.left() - sourceInk.left();
      row[QStringLiteral("alignmentOffset")] = offset;
      // A line wider than the room to the image's edge is shifted inside; it keeps no edge.
      const bool shifted = ink.box.left() < 2.5 || ink.box.right() > after.width() - 2.5;
      if (!shifted) {
        EXPECT_LE(std::abs(offset), 2.0) << name << ": " << p.text.toStdString();
      }
    }
    // Source gone and translation legible (level lines of Latin and Chinese).
    if (!plan.tilted && !isRightToLeftLanguage(s.target)) {
      const QString sourceRead = ocr(after, line->pixelRect.toAlignedRect(), QStringLiteral("chi_sim+eng"));
      const double sourceError = characterError(line->text, sourceRead, containsCJK(line->text));
      row[QStringLiteral("sourceReadAgain")] = sourceRead;
      row[QStringLiteral("sourceError")] = sourceError;
      EXPECT_GT(sourceError, 0.3) << name << ": the source is still there: " << sourceRead.toStdString();
      const bool cjk = containsCJK(p.text);
      const QRect area =
          p.inkRect.adjusted(-0.4 * p.fontSize, -0.3 * p.fontSize, 0.4 * p.fontSize, 0.3 * p.fontSize).toAlignedRect();
      const QString read = ocr(after, area, cjk ? QStringLiteral("chi_sim") : QStringLiteral("eng"));
      const double error = characterError(p.text, read, cjk);
      row[QStringLiteral("read")] = read;
      row[QStringLiteral("characterError")] = error;
      (cjk ? worstCJK : worstLatin) = std::max(cjk ? worstCJK : worstLatin, error);
      if (!stress) {
        EXPECT_LE(error, cjk ? 0.10 : 0.05)
            << name << ": " << p.text.toStdString() << " read as " << read.toStdString();
      }
    }
    lines.append(row);
  }
  EXPECT_GT(drawnLines, 0) << name;
  // Every line translated outside a reflow unit is drawn (a unit may leave one of its lines blank).
  for (const auto& [id, t] : s.translations) {
    bool inUnit = false;
    for (const auto& unit : s.reflowUnits) inUnit = inUnit || std::find(unit.begin(), unit.end(), id) != unit.end();
    if (inUnit || text::trimmedWhitespaceAndNewlines(t).isEmpty()) continue;
    EXPECT_TRUE(std::any_of(result.plans.begin(), result.plans.end(),
                            [&](const LinePlan& plan) { return plan.placement.lineID == id && plan.typeset; }))
        << name << ": " << t.toStdString();
  }
  const double overlapShare = pairs ? double(overlaps.size()) / pairs : 0;
  if (stress) {
    EXPECT_LE(overlapShare, 0.01) << name << ": " << QJsonDocument(overlaps).toJson().toStdString();
  } else {
    EXPECT_EQ(overlaps.size(), 0) << name << ": " << QJsonDocument(overlaps).toJson().toStdString();
  }

  const QString dir =
      QFileInfo(kelvane::test::screenshotPath(QStringLiteral("translate/layout/") + s.name, QStringLiteral("before")))
          .absolutePath();
  QDir().mkpath(dir);
  EXPECT_TRUE(before.save(dir + QStringLiteral("/before.png")));
  EXPECT_TRUE(after.save(dir + QStringLiteral("/after.png")));
  QImage plansImage = before.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&plansImage);
    for (std::size_t i = 0; i < result.plans.size(); ++i) {
      const LinePlan& plan = result.plans[i];
      painter.setTransform(lineTurn(plan));
      painter.setPen(QPen(QColor(220, 30, 30), 1, Qt::DashLine));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(plan.eraseRect);
      if (!plan.typeset) continue;
      bool overlapping = false;
      for (std::size_t j = 0; j < result.plans.size(); ++j) {
        if (j == i || !result.plans[j].typeset) continue;
        const QRectF both = lineTurn(plan).mapRect(inks[i].box) & lineTurn(result.plans[j]).mapRect(inks[j].box);
        overlapping = overlapping || (both.width() > 1 && both.height() > 1);
      }
      painter.setPen(QPen(overlapping ? QColor(230, 0, 230) : QColor(20, 170, 60), 1));
      painter.drawRect(plan.placement.inkRect);
    }
  }
  EXPECT_TRUE(plansImage.save(dir + QStringLiteral("/plans.png")));

  const QJsonObject report{{QStringLiteral("screen"), s.name},
                           {QStringLiteral("target"), s.target},
                           {QStringLiteral("linesDrawn"), drawnLines},
                           {QStringLiteral("strayInkPixels"), stray},
                           {QStringLiteral("keptPixelsChanged"), keptChanged},
                           {QStringLiteral("overlaps"), overlaps},
                           {QStringLiteral("overlapShare"), overlapShare},
                           {QStringLiteral("worstErrorLatin"), worstLatin},
                           {QStringLiteral("worstErrorChinese"), worstCJK},
                           {QStringLiteral("scalesBelow0.6"), smallScales},
                           {QStringLiteral("lines"), lines}};
  QFile json(dir + QStringLiteral("/report.json"));
  ASSERT_TRUE(json.open(QIODevice::WriteOnly));
  json.write(QJsonDocument(report).toJson());
  json.close();

  QString table = QStringLiteral("# %1 (%2)\n\nstray ink %3 px, kept pixels changed %4, overlaps %5 of %6 pairs\n\n")
                      .arg(s.name, s.target)
                      .arg(stray)
                      .arg(keptChanged)
                      .arg(overlaps.size())
                      .arg(pairs);
  table += QStringLiteral(
      "| source | drawn | size / source | hScale | fits | contrast (source) | align offset | source error | read | "
      "error |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const QJsonValue& v : lines) {
    const QJsonObject r = v.toObject();
    const auto number = [&r](const char* key, int decimals) {
      return r.contains(QLatin1String(key)) ? QString::number(r.value(QLatin1String(key)).toDouble(), 'f', decimals)
                                            : QStringLiteral("-");
    };
    table +=
        QStringLiteral("| %1 | %2 | %3 / %4 | %5 | %6 | %7 (%8) | %9 | %10 | %11 | %12 |\n")
            .arg(r.value(QStringLiteral("source")).toString(), r.value(QStringLiteral("text")).toString(),
                 number("fontSize", 1), number("sourceSize", 1), number("hScale", 2),
                 r.value(QStringLiteral("fits")).toBool() ? QStringLiteral("yes") : QStringLiteral("NO"),
                 number("contrast", 1), number("sourceContrast", 1), number("alignmentOffset", 1))
            .arg(number("sourceError", 2), r.value(QStringLiteral("read")).toString(), number("characterError", 2));
  }
  QFile md(dir + QStringLiteral("/report.md"));
  ASSERT_TRUE(md.open(QIODevice::WriteOnly));
  md.write(table.toUtf8());
}

struct QualityCase {
  const char* name;
  ScreenMaker make;
};

void PrintTo(const QualityCase& c, std::ostream* out) { *out << c.name; }

class LayoutQuality : public ::testing::TestWithParam<std::tuple<QualityCase, bool>> {
 protected:
  void SetUp() override {
    test::ensureApplication();
    test::requireLayoutFonts();
  }
};

TEST_P(LayoutQuality, Screen) {
  const auto& [screen, stress] = GetParam();
  checkScreen(screen.make(), stress);
}

const QualityCase kScreens[] = {
    {"SettingsDialogChineseToEnglish", settingsDialog},
    {"ToolbarAndMenuEnglishToChinese", toolbarMenu},
    {"ArticleEnglishToChinese", articleEnglishToChinese},
    {"ArticleChineseToEnglish", articleChineseToEnglish},
    {"DarkCodeList", codeList},
    {"CentredTitleOnGradientOverNoise", banner},
    {"GridTableRightAlignedNumbers", gridTable},
    {"TiltedLabels", tiltedLabels},
    {"SmallText1x", [] { return smallText(1); }},
    {"SmallText2x", [] { return smallText(2); }},
    {"ArabicTarget", arabicTarget},
    {"MainWindowScreenshot", mainWindow},
    {"SettingsWindowScreenshot", settingsWindow},
};

INSTANTIATE_TEST_SUITE_P(Screens, LayoutQuality, ::testing::Combine(::testing::ValuesIn(kScreens), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<QualityCase, bool>>& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_Longer" : "_AsWritten");
                         });

}  // namespace
}  // namespace kelvane::render
