/*
 * Builds one framed box from three line edits and two arrow buttons, and tracks which edit a step
 * applies to. The event filter records that field in m_spinField when an edit gets the focus or an
 * Up/Down key; the buttons and those keys then both end in Step. The edits' text is the only store
 * of the date, so Range and the validity check work on the digits shown at that moment.
 */
#include "app/ui/date_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/search_date.h"

CDateBox::CDateBox(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 1, 1, 1);
  row->setSpacing(0);
  // Indexed by Field, not by position in the row, so a change of `order` keeps each length with
  // its field.
  const int lengths[3] = {2, 2, 4};
  const Field order[3] = {kMonth, kDay, kYear};
  for (int i = 0; i < 3; ++i) {
    const Field field = order[i];
    auto* edit = new QLineEdit(this);
    edit->setFrame(false);
    edit->setMaxLength(lengths[field]);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,%1}").arg(lengths[field])), edit));
    edit->setAlignment(Qt::AlignCenter);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(lengths[field], QLatin1Char('0'))) + 6);
    edit->installEventFilter(this);
    m_edits[field] = edit;
    if (i > 0) {
      auto* slash = new QLabel(QStringLiteral("/"), this);
      slash->setBackgroundRole(QPalette::Base);
      row->addWidget(slash);
    }
    row->addWidget(edit);
  }
  row->addSpacing(2);
  auto* arrows = new QVBoxLayout;
  arrows->setSpacing(0);
  arrows->setContentsMargins(0, 0, 0, 0);
  m_up = new QToolButton(this);
  m_up->setArrowType(Qt::UpArrow);
  m_down = new QToolButton(this);
  m_down->setArrowType(Qt::DownArrow);
  for (QToolButton* arrow : {m_up, m_down}) {
    // A click leaves the focus, and so the cursor, in the edit being stepped.
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setAutoRepeat(true);
    arrow->setFixedSize(16, 10);
    arrows->addWidget(arrow);
  }
  row->addLayout(arrows);
  connect(m_up, &QToolButton::clicked, this, [this] { Step(1); });
  connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CDateBox::SetDate(int day, int month, int year) {
  m_edits[kDay]->setText(QString::number(day));
  m_edits[kMonth]->setText(QString::number(month));
  m_edits[kYear]->setText(QString::number(year));
}

int CDateBox::Value(Field field) const { return m_edits[field]->text().toInt(); }

std::pair<int, int> CDateBox::Range(Field field) const {
  switch (field) {
    case kMonth:
      return {1, 12};
    case kDay:
      return {1, DaysInMonth(Month(), Year())};
    case kYear:
      break;
  }
  return {kFirstSearchYear, kLastSearchYear};
}

void CDateBox::Step(int delta) {
  const auto [low, high] = Range(m_spinField);
  // No wrap-around: day 31 of January stepped up stays 31, and an empty year counts as 0, so a
  // step up gives 1997.
  const int value = std::clamp(Value(m_spinField) + delta, low, high);
  m_edits[m_spinField]->setText(QString::number(value));
  // 31 January stepped to month 2 leaves 31 February, so the day drops to 1, not to the month's
  // last day.
  if (!IsValidSearchDate(Day(), Month(), Year())) m_edits[kDay]->setText(QStringLiteral("1"));
}

bool CDateBox::eventFilter(QObject* watched, QEvent* event) {
  for (int field = kMonth; field <= kYear; ++field) {
    if (watched != m_edits[field]) continue;
    if (event->type() == QEvent::FocusIn) {
      m_spinField = static_cast<Field>(field);
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Up || key == Qt::Key_Down) {
        m_spinField = static_cast<Field>(field);
        Step(key == Qt::Key_Up ? 1 : -1);
        // Consumed, so the line edit does not handle the key as well.
        return true;
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}
