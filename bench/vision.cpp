// kelvane-vision-bench: text recognition and QR reading on a held-out set the tests never use.
//
// Text: the English/Simplified Chinese pairs of the zh_CN message catalogues of apt, coreutils and
// dpkg, one line each, rendered with Noto Sans and Noto Sans CJK at 12 to 16 px, at pixel ratios
// 1 and 2, dark on light and light on dark, plus mixed lines and JPEG copies; character error
// rates (NFKC, blanks beside CJK ignored) per size and style, and the share of lines found.
// Layout: synthetic screens with a heading and wrapped paragraphs; the share of paragraphs found
// as laid out. QR: every payload kind and random text at versions 1-10, levels L-H, 2-6 px
// modules, scaled, as JPEG, inverted and several per screen; the share read exactly, and codes
// "found" on the code-free corpus screenshots. Timing on one 2880 x 1800 capture of 34 lines.
//
//   kelvane-vision-bench [--quick]     (run with OMP_THREAD_LIMIT=1 for one-core figures)
//   kelvane-vision-bench --capture [--small]   only the start-up and the 2880 x 1800 capture
//                                      (28 px text, or 14 px with --small), so that the resident
//                                      peak is that of one capture's recognition
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextLayout>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "ocr_recognizer.h"
#include "qr_code.h"

using namespace kelvane;

namespace {

struct Pair {
  QString english;
  QString chinese;
};

// The single-line entries of a gettext catalogue (.mo), without plural forms or contexts.
std::vector<Pair> catalogue(const QString& path) {
  QFile file(path);
  std::vector<Pair> out;
  if (!file.open(QIODevice::ReadOnly)) return out;
  const QByteArray mo = file.readAll();
  auto u32 = [&](qsizetype at) -> quint32 {
    if (at < 0 || at + 4 > mo.size()) return 0;
    const auto* b = reinterpret_cast<const uchar*>(mo.constData() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (quint32(b[3]) << 24);
  };
  if (u32(0) != 0x950412de) return out;
  const quint32 n = u32(8), originals = u32(12), translations = u32(16);
  auto entry = [&](quint32 table, quint32 i) {
    const quint32 length = u32(table + i * 8), offset = u32(table + i * 8 + 4);
    if (qsizetype(offset) + qsizetype(length) > mo.size()) return QByteArray();
    return mo.mid(offset, length);
  };
  for (quint32 i = 0; i < n; ++i) {
    const QByteArray id = entry(originals, i), str = entry(translations, i);
    if (id.isEmpty() || id.contains('\0') || id.contains('\004') || str.contains('\0')) continue;
    const QString en = QString::fromUtf8(id).simplified(), zh = QString::fromUtf8(str).simplified();
    if (id.contains('\n') || str.contains('\n') || en.size() < 12 || en.size() > 60 || zh.size() < 4 || zh.size() > 40)
      continue;
    out.push_back({en, zh});
  }
  return out;
}

bool cjk(uint c) { return KVOCR::isCJK(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1)); }

// NFKC, blanks collapsed, and blanks next to a CJK-class character dropped.
QList<uint> folded(const QString& s) {
  const QList<uint> in = s.normalized(QString::NormalizationForm_KC).simplified().toUcs4();
  QList<uint> out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (QChar::isSpace(in[i]) && ((i > 0 && cjk(in[i - 1])) || (i + 1 < in.size() && cjk(in[i + 1])))) continue;
    out << in[i];
  }
  return out;
}

qsizetype editDistance(const QList<uint>& a, const QList<uint>& b) {
  std::vector<qsizetype> row(std::size_t(b.size()) + 1);
  for (qsizetype j = 0; j <= b.size(); ++j) row[std::size_t(j)] = j;
  for (qsizetype i = 1; i <= a.size(); ++i) {
    qsizetype diagonal = row[0];
    row[0] = i;
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype up = row[std::size_t(j)];
      row[std::size_t(j)] = std::min({up + 1, row[std::size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row.back();
}

struct Tally {
  qsizetype errors = 0, chars = 0, lines = 0, found = 0;
  void add(const Tally& t) {
    errors += t.errors;
    chars += t.chars;
    lines += t.lines;
    found += t.found;
  }
  double cer() const { return chars ? 100.0 * double(errors) / double(chars) : 0; }
  double foundRate() const { return lines ? 100.0 * double(found) / double(lines) : 0; }
};

QImage jpegCopy(const QImage& image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", quality);
  QImage out;
  out.loadFromData(bytes, "JPEG");
  return out.convertToFormat(QImage::Format_RGB32);
}

// A screen of `texts`, one a line, `px` pixels high at pixel ratio `ratio`; the recognised lines
// are matched to the drawn ones by their vertical centres.
Tally readScreen(const QStringList& texts, const QString& family, int px, int ratio, bool dark, bool jpeg) {
  const int size = px * ratio, pitch = size * 2 + 4 * ratio, margin = 20 * ratio;
  QFont font(family);
  font.setPixelSize(size);
  const QFontMetrics metrics(font);
  int width = 0;
  for (const QString& t : texts) width = std::max(width, metrics.horizontalAdvance(t));
  QImage image(width + 2 * margin, int(texts.size()) * pitch + 2 * margin, QImage::Format_RGB32);
  image.fill(dark ? QColor(32, 33, 38) : QColor(250, 250, 250));
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(dark ? QColor(230, 230, 230) : QColor(25, 25, 25));
    p.setFont(font);
    for (int i = 0; i < texts.size(); ++i) p.drawText(margin, margin + i * pitch + metrics.ascent(), texts[i]);
  }
  if (jpeg) image = jpegCopy(image, 80);
  const KVOCRResult result = KVOCR::performRecognition(image, KVOCRPlan::automatic());
  Tally tally;
  for (int i = 0; i < texts.size(); ++i) {
    const double top = margin + i * pitch - pitch * 0.25, bottom = margin + i * pitch + pitch * 0.75;
    QStringList pieces;
    for (const KVOCRLine& line : result.lines) {
      const double mid = line.pixelRect.center().y();
      if (mid >= top && mid < bottom) pieces << line.text;
    }
    const auto want = folded(texts[i]);
    tally.lines += 1;
    tally.found += pieces.isEmpty() ? 0 : 1;
    tally.chars += want.size();
    tally.errors += editDistance(folded(pieces.join(' ')), want);
  }
  return tally;
}

// Screens with a heading and wrapped paragraphs; counts the paragraphs recognised with exactly
// the lines they were laid out with.
std::pair<int, int> layoutScreens(const std::vector<Pair>& pairs, int screens, bool verbose) {
  int total = 0, right = 0;
  QRandomGenerator rng(7);
  for (int s = 0; s < screens; ++s) {
    QImage image(1400, 900, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(25, 25, 25));
    QFont heading(QStringLiteral("Noto Sans"));
    heading.setPixelSize(30);
    heading.setBold(true);
    QFont body(QStringLiteral("Noto Sans"));
    body.setPixelSize(16);
    std::vector<std::pair<double, double>> bands;  // expected paragraph spans (top, bottom)
    p.setFont(heading);
    p.drawText(60, 80, pairs[std::size_t(rng.bounded(int(pairs.size())))].english);
    bands.push_back({50, 90});
    double y = 130;
    const int paragraphs = 2 + rng.bounded(2);
    for (int k = 0; k < paragraphs; ++k) {
      QString text;
      for (int w = 0; w < 4; ++w) text += pairs[std::size_t(rng.bounded(int(pairs.size())))].english + ". ";
      QTextLayout layout(text.trimmed(), body);
      layout.beginLayout();
      double ly = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(900);
        line.setPosition(QPointF(0, ly));
        ly += 24;
      }
      layout.endLayout();
      layout.draw(&p, QPointF(60, y));
      bands.push_back({y, y + ly});
      y += ly + 40;
    }
    p.end();
    const KVOCRResult result = KVOCR::performRecognition(image, KVOCRPlan::automatic());
    total += int(bands.size());
    for (const auto& band : bands) {
      bool matched = false;
      for (const KVOCRParagraph& para : result.paragraphs) {
        if (std::abs(para.pixelRect.top() - band.first) < 16 && std::abs(para.pixelRect.bottom() - band.second) < 16) {
          matched = true;
          break;
        }
      }
      right += matched ? 1 : 0;
      if (!matched && verbose) std::printf("  screen %d: paragraph %.0f-%.0f not found\n", s, band.first, band.second);
    }
    if (verbose)
      for (const KVOCRLine& line : result.lines)
        std::printf("  screen %d: line %.0f-%.0f x %.0f-%.0f %s\n", s, line.pixelRect.top(), line.pixelRect.bottom(),
                    line.pixelRect.left(), line.pixelRect.right(), qPrintable(line.text.left(30)));
    if (verbose)
      for (const KVOCRParagraph& para : result.paragraphs)
        std::printf("  screen %d: found %.0f-%.0f %s\n", s, para.pixelRect.top(), para.pixelRect.bottom(),
                    qPrintable(para.text.left(40)));
  }
  return {right, total};
}

QImage qrencode(const QString& payload, int version, char level, int module) {
  QProcess p;
  p.start("qrencode", {"-o", "-", "-t", "PNG", "-v", QString::number(version), "-l", QString(QChar(level)), "-s",
                       QString::number(module), "-m", "4", "--", payload});
  p.waitForFinished(10000);
  QImage image;
  image.loadFromData(p.readAllStandardOutput(), "PNG");
  return image.convertToFormat(QImage::Format_RGB32);
}

QString randomText(QRandomGenerator& rng, int length) {
  static const QString alphabet =
      QString::fromUtf8("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-中文二维码测试");
  QString s;
  for (int i = 0; i < length; ++i) s += alphabet[rng.bounded(int(alphabet.size()))];
  return s.trimmed().isEmpty() ? QStringLiteral("x") : s.trimmed();
}

long residentPeakKiB() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// One 2880 x 1800 capture with 34 lines, alternately Chinese and English, `px` pixels high:
// recognition and one QR pass. 28 px is 14 px text on a display at pixel ratio 2, the usual
// case at this size; 14 px the same text at ratio 1, which the recogniser scales up.
void timeCapture(const std::vector<Pair>& sample, int px) {
  QImage capture(2880, 1800, QImage::Format_RGB32);
  capture.fill(QColor(250, 250, 250));
  QPainter p(&capture);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QColor(25, 25, 25));
  QFont body(QStringLiteral("Noto Sans CJK SC"));
  body.setPixelSize(px);
  p.setFont(body);
  QStringList drawn;
  for (int i = 0; i < 34; ++i) {
    drawn << (i % 2 ? sample[std::size_t(i) % sample.size()].english : sample[std::size_t(i) % sample.size()].chinese);
    p.drawText(120, 90 + i * 48, drawn.back());
  }
  p.end();
  QElapsedTimer timer;
  timer.start();
  const KVOCRResult result = KVOCR::performRecognition(capture, KVOCRPlan::automatic());
  const qint64 elapsed = timer.elapsed();
  // The recognised lines matched to the drawn ones by their vertical centres, as on the screens.
  Tally tally;
  for (int i = 0; i < 34; ++i) {
    const double baseline = 90 + i * 48;
    QStringList pieces;
    for (const KVOCRLine& line : result.lines) {
      const double mid = line.pixelRect.center().y();
      if (mid >= baseline - 36 && mid < baseline + 12) pieces << line.text;
    }
    const auto want = folded(drawn[i]);
    tally.lines += 1;
    tally.found += pieces.isEmpty() ? 0 : 1;
    tally.chars += want.size();
    tally.errors += editDistance(folded(pieces.join(' ')), want);
  }
  std::printf("2880x1800 capture, %d px text: %lld ms, %zu lines, CER %.2f %%, lines found %.1f %%\n", px, elapsed,
              result.lines.size(), tally.cer(), tally.foundRate());
  timer.restart();
  KVQRCode::detect(capture, QSizeF(capture.size()));
  std::printf("QR pass on it: %lld ms\n", timer.elapsed());
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const bool quick = app.arguments().contains("--quick");
  // --layout: only the paragraph screens, each mismatch listed.
  const bool layoutOnly = app.arguments().contains("--layout");
  const bool captureOnly = app.arguments().contains("--capture");
  std::vector<Pair> pairs;
  for (const char* domain : {"apt", "coreutils", "dpkg"}) {
    auto some = catalogue(QStringLiteral("/usr/share/locale/zh_CN/LC_MESSAGES/%1.mo").arg(domain));
    pairs.insert(pairs.end(), some.begin(), some.end());
  }
  if (pairs.empty()) {
    std::fprintf(stderr, "no zh_CN catalogues of apt, coreutils or dpkg found\n");
    return 1;
  }
  // A fixed, spread-out sample of the catalogue lines.
  const std::size_t wanted = quick ? 24 : 96;
  std::vector<Pair> sample;
  for (std::size_t i = 0; i < wanted && i < pairs.size(); ++i) sample.push_back(pairs[i * pairs.size() / wanted]);
  std::printf("catalogue lines: %zu, sampled %zu\n", pairs.size(), sample.size());

  if (layoutOnly) {
    const auto [right, total] = layoutScreens(pairs, 4, true);
    std::printf("paragraphs as laid out: %d / %d\n", right, total);
    return 0;
  }

  // Start-up of the recogniser.
  QElapsedTimer timer;
  timer.start();
  {
    QImage tiny(64, 32, QImage::Format_RGB32);
    tiny.fill(Qt::white);
    KVOCR::performRecognition(tiny, KVOCRPlan::automatic());
  }
  std::printf("init chi_sim+eng: %lld ms\n", timer.elapsed());
  if (captureOnly) {
    timeCapture(sample, app.arguments().contains("--small") ? 14 : 28);
    std::printf("resident peak: %ld MiB\n", residentPeakKiB() / 1024);
    return 0;
  }

  std::printf("\n%-8s %-4s %-5s %-6s %-5s %8s %8s\n", "text", "px", "ratio", "style", "jpeg", "CER %", "found %");
  std::map<QString, Tally> totals;
  auto run = [&](const char* label, const QString& family, const QStringList& texts, int px, int ratio, bool dark,
                 bool jpeg) {
    const Tally t = readScreen(texts, family, px, ratio, dark, jpeg);
    std::printf("%-8s %-4d %-5d %-6s %-5s %8.2f %8.1f\n", label, px, ratio, dark ? "dark" : "light",
                jpeg ? "yes" : "no", t.cer(), t.foundRate());
    std::fflush(stdout);
    totals[QString::fromLatin1(label) + (dark ? "/dark" : "/light")].add(t);
    totals[QString::fromLatin1(label)].add(t);
  };
  QStringList english, chinese, mixed;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    english << sample[i].english;
    chinese << sample[i].chinese;
    if (i % 3 == 0) mixed << sample[i].chinese + " " + sample[i].english.section(' ', 0, 1);
  }
  for (int px : {12, 14, 16})
    for (int ratio : {1, 2})
      for (bool dark : {false, true}) {
        run("english", QStringLiteral("Noto Sans"), english, px, ratio, dark, false);
        run("chinese", QStringLiteral("Noto Sans CJK SC"), chinese, px, ratio, dark, false);
      }
  for (int px : {12, 16}) {
    run("mixed", QStringLiteral("Noto Sans CJK SC"), mixed, px, 1, false, false);
    run("english", QStringLiteral("Noto Sans"), english, px, 1, false, true);
    run("chinese", QStringLiteral("Noto Sans CJK SC"), chinese, px, 1, false, true);
  }
  std::printf("\n");
  for (const auto& [label, t] : totals)
    std::printf("%-16s CER %6.2f %%  lines found %6.1f %%  (%lld lines)\n", qPrintable(label), t.cer(), t.foundRate(),
                static_cast<long long>(t.lines));

  const auto [paraRight, paraTotal] = layoutScreens(pairs, quick ? 3 : 10, layoutOnly);
  std::printf("paragraphs as laid out: %d / %d = %.1f %%\n", paraRight, paraTotal,
              100.0 * paraRight / std::max(1, paraTotal));

  // QR codes.
  QRandomGenerator rng(11);
  const QStringList kinds{"https://example.com/path?q=1",
                          "WIFI:S:Home Net;T:WPA;P:secret-pass;;",
                          "mailto:someone@example.com?subject=Hi",
                          "TEL:+86 10 1234 5678",
                          "SMSTO:+123:Hello there",
                          "geo:39.9042,116.4074",
                          "BEGIN:VCARD\nVERSION:3.0\nN:Doe;John\nTEL:+1 555\nEND:VCARD",
                          "MECARD:N:张,三;TEL:123;;"};
  int qrTotal = 0, qrRight = 0;
  for (int version = 1; version <= 10; version += quick ? 3 : 1)
    for (char level : {'L', 'M', 'Q', 'H'})
      for (int module : {2, 3, 4, 6}) {
        QStringList payloads = kinds;
        payloads << randomText(rng, 8 + version * 3);
        for (const QString& payload : payloads) {
          const QImage code = qrencode(payload, version, level, module);
          if (code.isNull()) continue;  // too long for this version and level
          for (int variant = 0; variant < 4; ++variant) {
            QImage image(code.width() + 80, code.height() + 80, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter(&image).drawImage(40, 40, code);
            if (variant == 1)
              image = image.scaled(image.size() * 1.25, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (variant == 2)
              image = jpegCopy(image.scaled(image.size() * 1.5, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 70);
            if (variant == 3) image.invertPixels();
            const auto found = KVQRCode::detect(image, QSizeF(image.size()));
            ++qrTotal;
            qrRight += (found.size() == 1 && found[0].payload == payload) ? 1 : 0;
          }
        }
      }
  std::printf("QR read exactly: %d / %d = %.2f %%\n", qrRight, qrTotal, 100.0 * qrRight / std::max(1, qrTotal));

  // Several codes on one screen.
  {
    QImage screen(1600, 1000, QImage::Format_RGB32);
    screen.fill(QColor(245, 245, 245));
    QPainter p(&screen);
    for (int i = 0; i < 6; ++i) p.drawImage(60 + (i % 3) * 500, 60 + (i / 3) * 480, qrencode(kinds[i], 4, 'M', 4));
    p.end();
    const auto found = KVQRCode::detect(screen, QSizeF(screen.size()));
    int matched = 0;
    for (int i = 0; i < 6; ++i)
      for (const auto& c : found) matched += c.payload == kinds[i] ? 1 : 0;
    std::printf("QR several per screen: %d of 6 read (%zu found)\n", matched, found.size());
  }

  // Code-free corpus screenshots.
  const QDir shots(QString::fromStdString((test::corpus_dir() / "screenshot").string()));
  int shotsRead = 0, falseCodes = 0;
  for (const QString& name : shots.entryList({"*.png", "*.jpg"}, QDir::Files)) {
    QImage image(shots.filePath(name));
    if (image.isNull()) continue;
    ++shotsRead;
    falseCodes += int(KVQRCode::detect(image, QSizeF(image.size())).size());
  }
  std::printf("codes found on %d code-free corpus screenshots: %d\n", shotsRead, falseCodes);

  timeCapture(sample, 28);
  timeCapture(sample, 14);
  std::printf("resident peak: %ld MiB\n", residentPeakKiB() / 1024);
  return 0;
}
