/*
 * Builds a fixed-size modal dialog with the program's name, version, contact links and the heap
 * memory in use. The constructor creates the labels once; showEvent measures the memory again and
 * places the dialog, so a box shown a second time has a current figure. Both get the memory text
 * the same way, by passing the result of AllocatedBytes to MemoryUsedText.
 */
#include "ui/dialogs/AboutBox.h"

#include <malloc.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "BuildConfig.h"
#include "foundation/Utils.h"
#include "ui/common/Help.h"
#include "ui/common/Metrics.h"
#include "ui/common/Pictures.h"

namespace skerry {

QString MemoryUsedText(uint64_t bytes) {
  // The division must be done in floating point to keep the fraction: 1572864 bytes give "1.500
  // MB".
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 3) + " MB";
}

uint64_t AllocatedBytes() {
  const struct mallinfo2 mi = mallinfo2();
  // uordblks counts the bytes in use inside malloc's arenas, hblkhd those in blocks that malloc
  // mapped separately. Large allocations are found only in the second, so both are needed.
  return mi.uordblks + mi.hblkhd;
}

namespace {

// A label that looks and acts like a link: blue, underlined, a hand cursor,
// reachable with Tab; activating it opens `url`.
QLabel* LinkLabel(const QString& text, const QString& url, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Both strings are escaped because the label reads them as HTML; a bare "&" or quote in the
  // address would break the tag. The two-argument arg() fills both places in one pass, so a
  // percent sign in `url` is not taken for a place marker.
  l->setText(QString("<a href=\"%1\" style=\"color:#0000ff; text-decoration:underline\">%2</a>")
                 .arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
  l->setTextFormat(Qt::RichText);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  l->setCursor(Qt::PointingHandCursor);
  l->setAccessibleName(text);
  // The label does not open links by itself unless told to, so the signal is what leads to
  // OpenUrl. With the label as context, the connection ends when the label is deleted.
  QObject::connect(l, &QLabel::linkActivated, l, [](const QString& link) { OpenUrl(QUrl(link)); });
  return l;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  setWindowIcon(SharedPicture(kPicProgram));
  setModal(true);

  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setObjectName("ProgramIcon");
  const int side = Scaled(this, 48);
  // The size is in logical pixels; passing the device pixel ratio gets a sharp picture on
  // high-density screens.
  icon->setPixmap(SharedPicture(kPicProgram).pixmap(QSize(side, side), devicePixelRatioF()));
  icon->setFixedSize(side, side);
  icon->setAccessibleName("Skerry icon");
  top->addWidget(icon, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  auto* product = new QLabel("Skerry", this);
  product->setObjectName("ProductName");
  QFont f = product->font();
  f.setPointSizeF(f.pointSizeF() * 1.8);
  f.setBold(true);
  product->setFont(f);
  lblVersion_ = new QLabel(QString::fromStdString(VersionText()), this);
  lblVersion_->setObjectName("Version");
  auto* description = new QLabel("A newsreader for binary postings on Usenet.", this);
  texts->addWidget(product);
  texts->addWidget(lblVersion_);
  texts->addWidget(description);
  top->addLayout(texts, 1);

  auto* grid = new QGridLayout;
  const QString mail = SKERRY_SUPPORT_ADDRESS, list = SKERRY_LIST_PAGE, web = SKERRY_WEB_PAGE;
  grid->addWidget(new QLabel("E-mail:", this), 0, 0);
  grid->addWidget(LinkLabel(mail, "mailto:" + mail, this), 0, 1);
  grid->addWidget(new QLabel("Mailing list:", this), 1, 0);
  grid->addWidget(LinkLabel(list, list, this), 1, 1);
  grid->addWidget(new QLabel("Web page:", this), 2, 0);
  grid->addWidget(LinkLabel(web, web, this), 2, 1);
  grid->addWidget(new QLabel("Memory Used", this), 3, 0);
  lblMemory_ = new QLabel(this);
  lblMemory_->setObjectName("lblMemory");
  grid->addWidget(lblMemory_, 3, 1);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  const int m = Scaled(this, 10);
  layout->setContentsMargins(m, m, m, m);
  layout->setSpacing(Scaled(this, 8));
  layout->addLayout(top);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  // Must come before the size is fixed below, so that sizeHint() leaves room for the memory text.
  lblMemory_->setText(MemoryUsedText(AllocatedBytes()));
  setFixedSize(sizeHint().expandedTo(QSize(Scaled(this, 300), 0)));
}

QString TAboutBox::VersionLabel() const { return lblVersion_->text(); }
QString TAboutBox::MemoryLabel() const { return lblMemory_->text(); }

void TAboutBox::showEvent(QShowEvent* e) {
  lblMemory_->setText(MemoryUsedText(AllocatedBytes()));
  // move() sets the corner, so half the dialog's own size is taken off the centre point. An
  // explicit move also keeps QDialog::showEvent from choosing a position itself, which is why it
  // runs last.
  if (QWidget* p = parentWidget())
    move(p->geometry().center() - rect().center());
  else if (QScreen* s = QGuiApplication::primaryScreen())
    move(s->geometry().center() - rect().center());
  QDialog::showEvent(e);
}

}  // namespace skerry
