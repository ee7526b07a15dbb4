// CTypedSpinBox is a QSpinBox for a size field that keeps what the user
// typed: digits only, possibly none. A number above the maximum is refused
// as it is typed (the text stays at the previous number); an empty text or
// a number below the minimum stays as typed, so the page's check at OK and
// Apply can report it instead of the box silently putting a number back.
// The arrows and the Up/Down keys step inside the range.
//
// value() is the typed number clamped into the range (the minimum for an
// empty text); TypedNumber() tells the page what was really typed.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_UI_TYPED_SPIN_BOX_H_
#define VT_APP_UI_TYPED_SPIN_BOX_H_

#include <QSpinBox>
#include <QString>

class CTypedSpinBox final : public QSpinBox {
  Q_OBJECT

 public:
  explicit CTypedSpinBox(QWidget* parent = nullptr);

  // The text as typed.
  QString Typed() const;
  // True and the number when the text is a number (digits, not empty).
  bool TypedNumber(int* number) const;
  // The text's length limit.
  void SetMaxDigits(int digits);
  // Shows `number` clamped into the range.
  void ShowNumber(int number);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  int valueFromText(const QString& text) const override;
  QString textFromValue(int value) const override;

 private:
  // The value a text stands for: the minimum when empty, else its number
  // clamped into the range.
  int ValueOf(const QString& text) const;
};

#endif  // VT_APP_UI_TYPED_SPIN_BOX_H_
