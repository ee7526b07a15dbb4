/*
 * Lays out an icon beside a word-wrapped text in a window of fixed size, and counts paint events
 * so that a test can see whether ShowNow painted it.
 */
#include "app/ui/compact_wait_dlg.h"

#include <QHBoxLayout>

#include "app/desktop.h"
#include "app/ui/paint_now.h"
#include "app/ui/program_pictures.h"

CCompactWaitDlg::CCompactWaitDlg(QWidget* parent)
    : QDialog(parent), m_icon(this), m_text(QString::fromUtf8(kCompactWaitText), this) {
  setModal(false);
  setWindowTitle(QString::fromLatin1(kCaption));
  const QIcon icon = ProgramIcon(kIconCompactWait);
  setWindowIcon(icon);
  m_icon.setPixmap(icon.pixmap(32, 32));
  m_text.setWordWrap(true);
  m_text.setMinimumWidth(220);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(14);
  layout->addWidget(&m_icon, 0, Qt::AlignTop);
  layout->addWidget(&m_text, 1);
  // Taken last, because the hint comes from the layout and both labels must be in it.
  setFixedSize(sizeHint());
}

void CCompactWaitDlg::ShowNow() {
  ShowAndPaintNow(this);
}

void CCompactWaitDlg::paintEvent(QPaintEvent* event) {
  ++m_paints;
  QDialog::paintEvent(event);
}
