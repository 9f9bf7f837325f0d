// Panels, shapes, radio groups and timers.
#pragma once
#include "platform/forms/controls.h"
#include "platform/forms/stdctrls.h"
#include "platform/tstrings.h"

enum TPanelBevel { bvNone, bvLowered, bvRaised };

// A panel: a filled, bevelled area with a caption that can hold controls.
class TPanel : public TWinControl {
public:
    explicit TPanel(TWinControl* AParent);
    TPanelBevel BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TPanelBevel value);
    TPanelBevel BevelInner() const { return bevelInner_; }
    void SetBevelInner(TPanelBevel value);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int value);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment value);

protected:
    void ApplyText() override;

private:
    TPanelBevel bevelOuter_ = bvRaised;
    TPanelBevel bevelInner_ = bvNone;
    int bevelWidth_ = 1;
    TAlignment alignment_ = taCenter;
};

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// A shape drawn with a pen and filled with a brush; Brush()->Color() reads back as set.
class TShape : public TControl {
public:
    explicit TShape(TWinControl* AParent);
    TBrush* Brush() { return &brush_; }
    TPen* Pen() { return &pen_; }
    TShapeType Shape() const { return shape_; }
    void SetShape(TShapeType value);

private:
    TBrush brush_;
    TPen pen_;
    TShapeType shape_ = stRectangle;
};

// A group of radio buttons, one per item, arranged in Columns.
// - Setting ItemIndex clamps it to -1..Count-1; a change to an item runs OnClick once, as the
//   operator's choice does; setting the same item again (or -1) runs nothing.
// - Items changes never run OnClick: clearing leaves no item selected, adding selects none,
//   deleting the selected last item moves the selection to the new last item.
class TRadioGroup : public TWinControl, private TStrings::Observer {
public:
    explicit TRadioGroup(TWinControl* AParent);
    ~TRadioGroup() override;
    TStrings* Items() { return &items_; }
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int value);
    int Columns() const { return columns_; }
    void SetColumns(int value);
    void SetBounds(int left, int top, int width, int height) override;

    // Internal: the operator chose item index.
    void UserChose(int index);
    // The Qt button of item index (tests press it).
    QWidget* ButtonWidget(int index) const;

protected:
    void ApplyText() override;
    void FontChanged() override;

private:
    void StringInserted(int) override { ItemsChanged(); }
    void StringDeleted(int) override { ItemsChanged(); }
    void StringChanged(int) override { ItemsChanged(); }
    void StringsCleared() override { ItemsChanged(); }
    void ItemsChanged();
    void UpdateButtons();
    void ArrangeButtons();
    void CheckSelected();

    TStrings items_;
    int itemIndex_ = -1;
    int columns_ = 1;
    std::vector<QWidget*> buttons_;
};

// A timer: OnTimer runs every Interval milliseconds while Enabled (and Interval > 0), also
// while a modal form or message box runs its own loop.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned value);
    // True while the timer is counting.
    bool Running() const;
    // For tests: delivers one expiry through the event loop, as the interval's end would
    // (in whatever loop runs then, a modal one included). Nothing runs when the timer is
    // disabled by then.
    void Trigger();

    TNotifyEvent OnTimer;

private:
    void Update();
    void Expired();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool enabled_ = true;
    unsigned interval_ = 1000;
};
