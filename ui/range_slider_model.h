// The values of a two-thumb slider without a widget: a range [min, max] and two thumbs, start
// and end, with min <= start <= end <= max at all times. Moves by value (a drag mapped to a
// value, a key step) are clamped so that the thumbs never cross: a thumb pushed past the
// other stops at it.
#pragma once

namespace qx::ui {

class CRangeSliderModel {
 public:
  enum Thumb : int { kStart = 0, kEnd = 1 };

  int GetMin() const { return m_nMin; }
  int GetMax() const { return m_nMax; }
  int GetStart() const { return m_nStart; }
  int GetEnd() const { return m_nEnd; }
  int GetValue(int thumb) const { return thumb == kStart ? m_nStart : m_nEnd; }

  // A new range (max below min is taken as min); the thumbs are clamped into it.
  void SetRange(int min, int max);
  void SetMin(int min) { SetRange(min, m_nMax < min ? min : m_nMax); }
  void SetMax(int max) { SetRange(m_nMin > max ? max : m_nMin, max); }
  // Sets a thumb, clamped between the range's bound and the other thumb. True when it moved.
  bool SetStart(int value);
  bool SetEnd(int value);
  bool SetValue(int thumb, int value) { return thumb == kStart ? SetStart(value) : SetEnd(value); }
  // Moves a thumb by delta (keys), clamped as SetValue is.
  bool Step(int thumb, int delta);

  // The thumb a press at value takes: the nearer one; on a tie (the thumbs on one value) the
  // one that can move towards the press (the start thumb below it, the end thumb above).
  int PickThumb(int value) const;

  // Maps a position along a track of trackLength pixels (0 at the min end) to a value, and
  // back; positions outside the track give the bounds.
  int ValueAtPosition(double position, double trackLength) const;
  double PositionOfValue(int value, double trackLength) const;

 private:
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nStart = 0;
  int m_nEnd = 100;
};

}  // namespace qx::ui
