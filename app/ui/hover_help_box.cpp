/*
 * Polls the pointer on a timer and replaces the label's text when the help id under it changes.
 */
#include "app/ui/hover_help_box.h"

#include <QCursor>

#include "app/ui/resource_text.h"

CHoverHelpBox::CHoverHelpBox(QWidget* area, HelpAt help_at)
    : QLabel(area), m_area(area), m_helpAt(std::move(help_at)) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setMargin(4);
  m_timer.setInterval(kPeriodMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
}

void CHoverHelpBox::SetRunning(bool running) {
  if (!running) {
    m_timer.stop();
  } else if (!m_timer.isActive()) {
    // Starting an active QTimer begins its interval again, so a repeated call would put off the
    // next look.
    m_timer.start();
  }
}

void CHoverHelpBox::ShowHelp(uint32_t id) {
  m_shown = id;
  setText(ResourceText(id));
}

void CHoverHelpBox::Tick() {
  const uint32_t id = m_helpAt(m_area->mapFromGlobal(QCursor::pos()));
  // m_shown starts at -1, which no uint32_t id equals, so a first look always sets the text.
  if (id != m_shown) ShowHelp(id);
}
