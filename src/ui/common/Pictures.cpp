/*
 * Serves the shared icons, each backed by an engine that renders its SVG resource on demand.
 * SharedPicture registers the resources once, then creates an icon on first request and keeps it.
 * The engine caches a pixmap per pixel size and disabled state, so the SVG is drawn only on a
 * cache miss.
 */
#include "ui/common/Pictures.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <memory>

// The resources live in this static library; nothing else would pull them in.
static void InitIconResources() { Q_INIT_RESOURCE(Icons); }

namespace skerry {

namespace {

// The order must follow TPictureIndex, because the enum value is the index into this array.
const char* const kPaths[kPictureCount] = {
    ":/icons/config.svg",      ":/icons/new.svg",
    ":/icons/all.svg",         ":/icons/marked.svg",
    ":/icons/downloaded.svg",  ":/icons/wanted.svg",
    ":/icons/files.svg",       ":/icons/server-unavailable.svg",
    ":/icons/server-available.svg", ":/icons/server-connected.svg",
    ":/icons/available.svg",   ":/icons/skerry.svg",
};

// Draws one SVG file at the size asked for, so pictures stay sharp at any
// scale; the disabled form is a pale grey copy.
class TSvgIconEngine : public QIconEngine {
 public:
  explicit TSvgIconEngine(QString path) : path_(std::move(path)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The pixmap is made in device pixels: a 16x16 rect at ratio 2 asks for 32x32, and the ratio
    // set below makes it cover the same 16x16 area.
    QPixmap pm = pixmap(rect.size() * dpr, mode, state);
    pm.setDevicePixelRatio(dpr);
    painter->drawPixmap(rect, pm);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    if (size.isEmpty()) return {};
    // Width sits in the upper 32 bits, height from bit 2 up, and bit 0 marks the disabled form. A
    // disabled 16x16 picture has 65 (16 * 4 + 1) in the low half. The other modes share one entry.
    const quint64 key = (quint64(size.width()) << 32) | (quint64(size.height()) << 2) | (mode == QIcon::Disabled);
    auto it = cache_.constFind(key);
    if (it != cache_.constEnd()) return *it;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The inner scope ends the painter before Grey touches the image's pixels.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      Renderer().render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    if (mode == QIcon::Disabled) Grey(image);
    QPixmap pm = QPixmap::fromImage(image);
    cache_.insert(key, pm);
    return pm;
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  // The clone gets the path alone and builds its own renderer and cache when first drawn.
  QIconEngine* clone() const override { return new TSvgIconEngine(path_); }
  QString key() const override { return QStringLiteral("skerry-svg"); }

 private:
  QSvgRenderer& Renderer() {
    if (!renderer_) renderer_ = std::make_unique<QSvgRenderer>(path_);
    return *renderer_;
  }
  static void Grey(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = line[x];
        const int a = qAlpha(c) / 2;
        // Pixels are premultiplied, so the grey is first divided by alpha, then halved and lifted
        // by 110; the next line multiplies by the halved alpha again. Opaque black gets a = 127, g
        // = 110 and is stored as 54; opaque white gets g = 237 and is stored as 118.
        const int g = a ? qMin(255, qGray(c) * 255 / qMax(1, qAlpha(c)) / 2 + 110) : 0;
        line[x] = qRgba(g * a / 255, g * a / 255, g * a / 255, a);
      }
    }
  }

  QString path_;
  std::unique_ptr<QSvgRenderer> renderer_;
  QHash<quint64, QPixmap> cache_;
};

}  // namespace

QString PicturePath(int index) {
  if (index < 0 || index >= kPictureCount) return {};
  return QString::fromLatin1(kPaths[index]);
}

QIcon SharedPicture(int index) {
  static bool initialised = false;
  if (!initialised) {
    InitIconResources();
    initialised = true;
  }
  static QIcon icons[kPictureCount];
  if (index < 0 || index >= kPictureCount) return {};
  // QIcon takes ownership of the engine, and the copies handed out share it along with its cache.
  if (icons[index].isNull()) icons[index] = QIcon(new TSvgIconEngine(PicturePath(index)));
  return icons[index];
}

}  // namespace skerry
