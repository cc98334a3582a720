/*
 * Turns picture files into QImages, with an error text beside whatever part could be decoded.
 * LoadPicture chooses by content: bytes that start like a JPEG go to DecodeJpeg, the rest to Qt's
 * reader. DecodeJpeg works in fixed order: read the header, take the orientation, settle the
 * scale, allocate the image, decode the rows, turn the result. Its libjpeg steps share one
 * TJpegJob and run through Guarded, where a fatal error lands as a false return. The name tests at
 * the end look only at extensions.
 */
#include "ui/viewer/ImageDecode.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

namespace skerry {

namespace {

// ---------------------------------------------------------------- libjpeg glue

// The error manager: a fatal error jumps back to the guarded call; warnings
// (a cut file, corrupt data that libjpeg works around) are kept.
struct TJpegErrors {
  // Must stay the first member: the handlers get a pointer to this part and cast it to the whole
  // TJpegErrors.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];
  bool warned;
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<TJpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  // libjpeg requires that error_exit does not return; this lands in the setjmp of the Guarded call
  // now running.
  std::longjmp(e->jump, 1);
}

extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* e = reinterpret_cast<TJpegErrors*>(cinfo->err);
  // Only the first warning's text is kept; later ones just raise the count.
  if (!e->warned) (*cinfo->err->format_message)(cinfo, e->warning);
  e->warned = true;
  ++cinfo->err->num_warnings;
}

// Empty because libjpeg's default would print to stderr; the texts reach the caller through the
// two buffers instead.
extern "C" void JpegOutputMessage(j_common_ptr) {}

// Everything the guarded steps touch, so that nothing of theirs needs a
// destructor when libjpeg jumps out of them.
struct TJpegJob {
  jpeg_decompress_struct cinfo;
  TJpegErrors errors;
  const unsigned char* data = nullptr;
  unsigned long size = 0;
  unsigned char* bits = nullptr;  // the target image's pixels (32 bits each)
  qsizetype stride = 0;
  unsigned char* row = nullptr;   // a CMYK row before conversion
  bool cmyk = false;
  bool adobeInverted = false;
  JDIMENSION rows = 0;            // scanlines decoded so far
};

// The jump buffer is valid only while this call is on the stack, so each step gets a fresh setjmp.
// A jump skips the step's remaining code, so results that must survive it belong in the job.
bool Guarded(TJpegJob& job, void (*step)(TJpegJob&)) {
  if (setjmp(job.errors.jump)) return false;
  step(job);
  return true;
}

void StepHeader(TJpegJob& job) {
  // Reads straight from the caller's bytes without a copy, so they must stay alive until decoding
  // ends.
  jpeg_mem_src(&job.cinfo, job.data, job.size);
  // Must come before jpeg_read_header, which otherwise drops the APP1 markers that ExifOrientation
  // looks through.
  jpeg_save_markers(&job.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&job.cinfo, TRUE);
}

void StepDimensions(TJpegJob& job) { jpeg_calc_output_dimensions(&job.cinfo); }

void StepDecode(TJpegJob& job) {
  jpeg_start_decompress(&job.cinfo);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    // Computed before the read, because jpeg_read_scanlines advances output_scanline.
    unsigned char* out = job.bits + static_cast<qsizetype>(job.cinfo.output_scanline) * job.stride;
    JSAMPROW target = job.cmyk ? job.row : out;
    if (jpeg_read_scanlines(&job.cinfo, &target, 1) != 1) break;
    if (job.cmyk) {
      // Adobe writes inverted CMYK; either way black = 255 - K after inversion.
      for (JDIMENSION x = 0; x < job.cinfo.output_width; ++x) {
        int c = job.row[4 * x], m = job.row[4 * x + 1], y = job.row[4 * x + 2], k = job.row[4 * x + 3];
        if (!job.adobeInverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        QRgb* px = reinterpret_cast<QRgb*>(out) + x;
        *px = qRgb(c * k / 255, m * k / 255, y * k / 255);
      }
    }
    // Updated after each finished row, so that after a jump DecodeJpeg knows where the valid rows
    // end.
    job.rows = job.cinfo.output_scanline;
  }
  // Can still fail after the last row; job.rows then equals the height and the whole picture is
  // kept.
  jpeg_finish_decompress(&job.cinfo);
}

// The EXIF orientation (1 to 8) of the saved APP1 markers; 1 when none.
int ExifOrientation(const jpeg_decompress_struct& cinfo) {
  // A file can hold several APP1 markers, XMP data for one, so the search goes on until one has a
  // usable orientation.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    // 14 bytes are the 6 of the signature plus the 8-byte TIFF header, so the reads of the byte
    // order below stay in range.
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    // Offsets inside the block count from here, not from the start of the marker.
    const unsigned char* t = m->data + 6;
    const size_t n = m->data_length - 6;
    const bool le = t[0] == 'I' && t[1] == 'I';
    if (!le && !(t[0] == 'M' && t[1] == 'M')) continue;
    auto u16 = [&](size_t at) -> uint32_t {
      // Reads past the end give 0 instead of touching memory outside the marker.
      return at + 2 > n ? 0 : le ? (t[at] | t[at + 1] << 8) : (t[at] << 8 | t[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
      return at + 4 > n ? 0 : le ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
    };
    const size_t ifd = u32(4);
    if (ifd + 2 > n) continue;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
      // Entries are 12 bytes each and follow the 2-byte count: with ifd = 8 they start at 10, 22,
      // 34 and so on.
      const size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
      if (e + 12 > n) break;
      if (u16(e) == 0x0112) {
        // The value sits 8 bytes into the entry, after tag, type and count.
        const uint32_t v = u16(e + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
      }
    }
  }
  return 1;
}

// Orientations 5 to 8 swap width and height, which DecodeJpeg's `swapped` relies on. Case 5 turns
// clockwise and then mirrors left to right, which together exchange rows and columns.
QImage Oriented(const QImage& img, int orientation) {
  switch (orientation) {
    case 2: return img.mirrored(true, false);
    case 3: return img.mirrored(true, true);
    case 4: return img.mirrored(false, true);
    case 5: return img.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return img.transformed(QTransform().rotate(90));
    case 7: return img.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8: return img.transformed(QTransform().rotate(270));
    default: return img;
  }
}

// The scale (n/8) to decode at so that the picture still covers what it
// fills of `fit`; 8 without a fit.
unsigned ScaleFor(QSize picture, QSize fit) {
  // For a 4000x3000 picture and a fit of 1200x900, f is 0.3; 2/8 is too small, so the result is 3.
  // A fit larger than the picture gives 8, so nothing is decoded enlarged.
  if (fit.isEmpty() || picture.isEmpty()) return 8;
  const double f = std::min(static_cast<double>(fit.width()) / picture.width(),
                            static_cast<double>(fit.height()) / picture.height());
  for (unsigned n = 1; n < 8; ++n)
    if (n / 8.0 >= f) return n;
  return 8;
}

QString JpegError(const char* text) { return QStringLiteral("JPEG error: ") + QString::fromLocal8Bit(text); }

}  // namespace

bool LooksLikeJpeg(const QByteArray& head) {
  // The casts matter where char is signed: 0xFF would otherwise compare as -1.
  return head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8 &&
         static_cast<unsigned char>(head[2]) == 0xFF;
}

TDecodedImage DecodeJpeg(const QByteArray& data, QSize fit) {
  TDecodedImage out;
  TJpegJob job;
  // The error manager must be in place before jpeg_create_decompress, which keeps this pointer
  // while it clears the rest of the struct.
  job.cinfo.err = jpeg_std_error(&job.errors.mgr);
  job.errors.mgr.error_exit = JpegErrorExit;
  job.errors.mgr.emit_message = JpegEmitMessage;
  job.errors.mgr.output_message = JpegOutputMessage;
  job.errors.warned = false;
  job.errors.message[0] = job.errors.warning[0] = 0;
  jpeg_create_decompress(&job.cinfo);
  job.data = reinterpret_cast<const unsigned char*>(data.constData());
  job.size = static_cast<unsigned long>(data.size());
  // Lives here and not in StepDecode, because a jump out of the step would skip its destructor.
  std::vector<unsigned char> cmykRow;

  // Shared exit for failures before decoding: the text comes from errors.message, so checks made
  // here write theirs there first. A fullSize already found stays in the result.
  const auto fail = [&](TDecodedImage& r) {
    r.error = JpegError(job.errors.message);
    jpeg_destroy_decompress(&job.cinfo);
    return r;
  };
  if (data.isEmpty()) {
    std::snprintf(job.errors.message, sizeof job.errors.message, "Empty input file");
    return fail(out);
  }
  if (!Guarded(job, StepHeader)) return fail(out);

  const int orientation = ExifOrientation(job.cinfo);
  const bool swapped = orientation >= 5;
  const QSize stored(static_cast<int>(job.cinfo.image_width), static_cast<int>(job.cinfo.image_height));
  // A stored 4000x3000 picture with orientation 6 is shown as 3000x4000. The fit is compared with
  // this turned size.
  out.fullSize = swapped ? stored.transposed() : stored;

  job.cmyk = job.cinfo.jpeg_color_space == JCS_CMYK || job.cinfo.jpeg_color_space == JCS_YCCK;
  job.adobeInverted = job.cinfo.saw_Adobe_marker;
  // libjpeg turns YCCK into CMYK but not into RGB, so StepDecode does that last part. The other
  // two orders match the native 32-bit pixels of Format_RGB32.
  job.cinfo.out_color_space = job.cmyk ? JCS_CMYK : (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB);
  job.cinfo.dct_method = JDCT_ISLOW;
  job.cinfo.scale_denom = 8;
  // The smallest scale that covers the fit, then no larger than the size limit allows.
  const auto pixels = [&job] { return static_cast<qint64>(job.cinfo.output_width) * job.cinfo.output_height; };
  const QSize need = out.fullSize.scaled(fit, Qt::KeepAspectRatio).boundedTo(out.fullSize);
  unsigned n = ScaleFor(out.fullSize, fit);
  // ScaleFor gives only the starting point; libjpeg's own output size decides, and n rises until
  // that covers `need` or reaches 8.
  for (;; ++n) {
    job.cinfo.scale_num = n;
    if (!Guarded(job, StepDimensions)) return fail(out);
    QSize shown(static_cast<int>(job.cinfo.output_width), static_cast<int>(job.cinfo.output_height));
    if (swapped) shown.transpose();
    if (n >= 8 || fit.isEmpty() || (shown.width() >= need.width() && shown.height() >= need.height())) break;
  }
  // The limit wins over the fit. At full scale 20000x10000 is 200 million pixels against a limit
  // of about 134 million; 7/8 gives 153 million, 6/8 gives 112.5 million, so n ends at 6.
  while (pixels() > kMaxDecodedPixels && n > 1) {
    job.cinfo.scale_num = --n;
    if (!Guarded(job, StepDimensions)) return fail(out);
  }
  const int w = static_cast<int>(job.cinfo.output_width), h = static_cast<int>(job.cinfo.output_height);
  if (pixels() > kMaxDecodedPixels) {
    std::snprintf(job.errors.message, sizeof job.errors.message, "Image too large (%dx%d)", stored.width(),
                  stored.height());
    return fail(out);
  }
  QImage image(w, h, QImage::Format_RGB32);
  if (image.isNull()) {
    std::snprintf(job.errors.message, sizeof job.errors.message, "Insufficient memory for a %dx%d image", w, h);
    return fail(out);
  }
  // The steps write through this raw pointer, so the image must not be copied or resized before
  // decoding ends.
  job.bits = image.bits();
  job.stride = image.bytesPerLine();
  if (job.cmyk) {
    cmykRow.resize(static_cast<size_t>(w) * 4);
    job.row = cmykRow.data();
  }
  const bool decoded = Guarded(job, StepDecode);
  if (!decoded) {
    // What was decoded stays; the rest of the picture is grey.
    for (int y = static_cast<int>(job.rows); y < h; ++y)
      std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), w, qRgb(128, 128, 128));
    out.error = JpegError(job.errors.message);
  } else if (job.errors.warned) {
    // The image is complete in rows here, yet the text makes ok() false; callers should look at
    // the image as well.
    out.error = JpegError(job.errors.warning);
  }
  jpeg_destroy_decompress(&job.cinfo);
  if (job.rows == 0 && !decoded) return out;  // nothing to show
  out.image = Oriented(image, orientation);
  // Both sizes have the orientation applied, so they differ only through the scale.
  out.reduced = out.image.size() != out.fullSize;
  return out;
}

// `fit` matters only for JPEG; other formats are read at full size.
TDecodedImage LoadPicture(const QString& path, QSize fit) {
  TDecodedImage out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = file.errorString();
    return out;
  }
  // peek leaves the position at the start, so either reader below sees the whole file.
  if (LooksLikeJpeg(file.peek(3))) {
    const QByteArray data = file.readAll();
    // readAll returns what it got even after a read error, so the error is asked for separately.
    if (file.error() != QFileDevice::NoError) {
      out.error = file.errorString();
      return out;
    }
    return DecodeJpeg(data, fit);
  }
  // Pictures of today's cameras and phones are larger than Qt's default limit.
  static const bool limited = [] {
    // The limit is in megabytes for 4-byte pixels: 128 Mi pixels give 512. It holds for the whole
    // process, so it is set once.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedPixels * 4 / (1024 * 1024)));
    return true;
  }();
  static_cast<void>(limited);
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  QImage img;
  if (!reader.read(&img)) out.error = reader.errorString().isEmpty() ? QString("Unknown image format") : reader.errorString();
  out.image = img;
  if (!img.isNull()) out.fullSize = img.size();  // with the orientation applied
  return out;
}

bool IsPartialDownload(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string_view ext = path.substr(path.size() - 4);
  // Setting bit 0x20 lowers ASCII letters, so ".SKR" counts too.
  return ext[0] == '.' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'k' && (ext[3] | 0x20) == 'r';
}

bool ViewerShowsName(std::string_view name) {
  if (IsPartialDownload(name)) return false;
  const size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a directory, as in "a.b/c".
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  const QByteArray ext = QByteArray(name.data() + dot + 1, static_cast<qsizetype>(name.size() - dot - 1)).toLower();
  // Answered without Qt's list, since these files are decoded by libjpeg whatever Qt supports.
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return true;
  static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  return !ext.isEmpty() && formats.contains(ext);
}

}  // namespace skerry
