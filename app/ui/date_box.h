// CDateBox is the Search page's date: month, day and year fields (2, 2 and 4
// digits) with "/" between them, drawn as one edit field, and a pair of
// arrows that take no focus. The arrows and the Up/Down keys step the field
// that last had the focus (the day at first) within its range: month 1..12,
// day 1..the length of the month shown, year 1997..2037. When a step leaves
// the three fields without a valid date, the day becomes 1.
//
// Unlike a QDateEdit it holds any digits typed, so that the page can refuse
// an invalid date when it searches. Owned by its page; user-interface thread.
#ifndef VT_APP_UI_DATE_BOX_H_
#define VT_APP_UI_DATE_BOX_H_

#include <QFrame>
#include <array>
#include <utility>

class QLineEdit;
class QToolButton;

class CDateBox : public QFrame {
 public:
  enum Field { kMonth = 0, kDay = 1, kYear = 2 };

  explicit CDateBox(QWidget* parent = nullptr);

  void SetDate(int day, int month, int year);
  // A field's digits as a number; 0 when it holds none.
  int Value(Field field) const;
  int Day() const { return Value(kDay); }
  int Month() const { return Value(kMonth); }
  int Year() const { return Value(kYear); }

  // The field the arrows step.
  Field SpinField() const { return m_spinField; }
  // The field's range (the day's from the month and year shown).
  std::pair<int, int> Range(Field field) const;
  // Adds `delta` to the spin field, kept within its range.
  void Step(int delta);

  QLineEdit* Edit(Field field) const { return m_edits[field]; }
  QToolButton* UpButton() const { return m_up; }
  QToolButton* DownButton() const { return m_down; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit*, 3> m_edits{};
  QToolButton* m_up = nullptr;
  QToolButton* m_down = nullptr;
  Field m_spinField = kDay;
};

#endif  // VT_APP_UI_DATE_BOX_H_
