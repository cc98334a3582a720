#pragma once

// Decoding pictures for the image viewer: JPEG files with libjpeg(-turbo),
// every other format Qt can read with Qt's image readers. A damaged or cut
// file gives what could be decoded (the rest grey) and the error text; no
// input makes the decoder fail in any other way. Any thread.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <string_view>

namespace skerry {

struct TDecodedImage {
  QImage image;            // what could be decoded; null when nothing could
  QSize fullSize;          // the picture's size as shown at 100 % (orientation applied)
  bool reduced = false;    // image is smaller than fullSize (decoded at a reduced scale)
  QString error;           // empty when the picture decoded cleanly
  bool ok() const { return error.isEmpty() && !image.isNull(); }
};

// Whether the bytes start like a JPEG file (FF D8 FF).
bool LooksLikeJpeg(const QByteArray& head);

// Decodes JPEG bytes. With a non-empty `fit`, the picture is decoded at the
// smallest of libjpeg's scales (n/8) that still covers the part of `fit` the
// picture fills when scaled to fit it (never above 100 %). Failures and
// warnings give an error text beginning with "JPEG error: ".
TDecodedImage DecodeJpeg(const QByteArray& data, QSize fit = QSize());

// Reads a picture file: JPEG through DecodeJpeg, anything else through Qt.
TDecodedImage LoadPicture(const QString& path, QSize fit = QSize());

// A partial file of a download in progress ("<name>.skr"), never shown.
bool IsPartialDownload(std::string_view path);
// Whether the viewer shows files with this name: JPEG names and the formats
// Qt can read, by extension, and never a partial download.
bool ViewerShowsName(std::string_view name);

// The largest picture (in pixels) decoded at full scale; larger ones are
// decoded at the largest scale that stays within it.
inline constexpr qint64 kMaxDecodedPixels = 128LL * 1024 * 1024;

}  // namespace skerry
