// The gauge: a bar showing Progress between MinValue and MaxValue, with its percentage.
#pragma once
#include "platform/forms/controls.h"

enum TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar };

class TCGauge : public TControl {
public:
    explicit TCGauge(TWinControl* AParent);
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    // EInvalidOperation for a minimum above the maximum (or the reverse); Progress is
    // brought into the new range.
    void SetMinValue(int value);
    void SetMaxValue(int value);
    int Progress() const { return progress_; }
    // Clamped to MinValue..MaxValue.
    void SetProgress(int value);
    void AddProgress(int value) { SetProgress(progress_ + value); }
    // Whole per cent done, 0..100.
    int PercentDone() const;
    TColor ForeColor() const { return foreColor_; }
    void SetForeColor(TColor value);
    TColor BackColor() const { return backColor_; }
    void SetBackColor(TColor value);
    bool ShowText() const { return showText_; }
    void SetShowText(bool value);
    TGaugeKind Kind() const { return kind_; }
    void SetKind(TGaugeKind value);

private:
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    TColor foreColor_ = clBlack;
    TColor backColor_ = clWhite;
    bool showText_ = true;
    TGaugeKind kind_ = gkHorizontalBar;
};
