#include "app/ui/typed_spin_box.h"

#include <QLineEdit>
#include <algorithm>

namespace {

bool AllDigits(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

CTypedSpinBox::CTypedSpinBox(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

QString CTypedSpinBox::Typed() const {
  return lineEdit()->text();
}

bool CTypedSpinBox::TypedNumber(int* number) const {
  const QString text = Typed();
  if (text.isEmpty() || !AllDigits(text)) return false;
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok) return false;
  *number = value;
  return true;
}

void CTypedSpinBox::SetMaxDigits(int digits) {
  lineEdit()->setMaxLength(digits);
}

void CTypedSpinBox::ShowNumber(int number) {
  const int shown = std::clamp(number, minimum(), maximum());
  lineEdit()->setText(QString::number(shown));
  setValue(shown);
}

QValidator::State CTypedSpinBox::validate(QString& input, int& /*pos*/) const {
  if (!AllDigits(input)) return QValidator::Invalid;
  if (input.isEmpty()) return QValidator::Acceptable;
  bool ok = false;
  const int number = input.toInt(&ok);
  return ok && number <= maximum() ? QValidator::Acceptable : QValidator::Invalid;
}

// Nothing to repair: every text that validate lets through is kept.
void CTypedSpinBox::fixup(QString& /*input*/) const {}

int CTypedSpinBox::valueFromText(const QString& text) const {
  return ValueOf(text);
}

// The spin box rewrites its text from the value when it loses the focus or
// Enter is pressed; answering the typed text while it stands for that value
// keeps an empty or too small text as typed. A step changes the value, and
// the text then follows it.
QString CTypedSpinBox::textFromValue(int value) const {
  const QString shown = lineEdit() != nullptr ? lineEdit()->displayText() : QString();
  if (AllDigits(shown) && (shown.isEmpty() || shown.size() <= 9) && ValueOf(shown) == value)
    return shown;
  return QString::number(value);
}

int CTypedSpinBox::ValueOf(const QString& text) const {
  if (text.isEmpty()) return minimum();
  bool ok = false;
  const int number = text.toInt(&ok);
  if (!ok) return maximum();
  return std::clamp(number, minimum(), maximum());
}
