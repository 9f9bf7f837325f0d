// Components and controls shaped like the form library's, over Qt Widgets. Geometry is
// absolute (Left, Top, Width, Height in the parent's client pixels); properties are read
// with their name (Caption()) and written with Set (SetCaption()); events are public
// handlers (OnClick = ...). Texts are UTF-8.
//
// Every control is made with its parent: new TButton(GroupBox1) puts the button into the
// group box and gives it to the form that holds the group box as owner, so the form's
// Components() list every control on it, in creation order, and the form destroys them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/graphics.h"
#include "platform/object.h"

class QWidget;
class TWinControl;
class TForm;

class EInvalidOperation : public std::runtime_error {
public:
    explicit EInvalidOperation(const std::string& message) : std::runtime_error(message) {}
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    // Destroys the owned components, the last made first (each through Free).
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // The owned component at index (creation order); EListError-style std::out_of_range.
    TComponent* Components(int index) const;
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    void DestroyComponents();

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::string name_;
    int tag_ = 0;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };

// The keys and mouse buttons held during a mouse event.
class TShiftState {
public:
    TShiftState() = default;
    TShiftState& operator<<(TShiftStateItem item)
    {
        bits_ |= 1u << item;
        return *this;
    }
    bool Contains(TShiftStateItem item) const { return (bits_ >> item) & 1u; }
    bool Empty() const { return bits_ == 0; }
    bool operator==(const TShiftState& other) const { return bits_ == other.bits_; }

private:
    uint32_t bits_ = 0;
};

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

class TControl : public TComponent {
public:
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);
    // The form the control is on (itself for a form), or nullptr.
    TForm* ParentForm() const;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
    void SetTop(int value) { SetBounds(left_, value, width_, height_); }
    void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
    void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
    virtual void SetBounds(int left, int top, int width, int height);
    virtual int ClientWidth() const { return width_; }
    virtual int ClientHeight() const { return height_; }

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool Visible() const { return visible_; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    // Caption and Text are one property of the control under two names.
    std::string Caption() const { return GetText(); }
    void SetCaption(const std::string& value) { SetText(value); }
    virtual std::string Text() const { return GetText(); }
    virtual void SetText(const std::string& value);

    // The colour as set (or the parent's while ParentColor holds).
    TColor Color() const;
    void SetColor(TColor value);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool value);

    // The control's font; changing it ends ParentFont. While ParentFont holds, the control
    // follows its parent's font.
    TFont* Font() { return &font_; }
    const TFont* Font() const { return &font_; }
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool value);
    TCanvas* Canvas() { return &canvas_; }

    // Moves the input focus here; does nothing when the control cannot take it (disabled or
    // hidden).
    void SetFocus();
    bool Focused() const;
    bool CanFocus() const;

    // Runs OnClick (buttons first hand their ModalResult to the form).
    virtual void Click();
    void Repaint();
    // Paints the control's form now, with every change made so far, in the middle of a
    // handler that works for a while. Nothing else runs meanwhile: the operator's input, the
    // timers, the work of other threads and the fd watches wait for the event loop.
    virtual void Update();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    // Button, the keys and buttons held, and the position in the control's client pixels.
    TMouseEvent OnMouseDown;

    // The Qt widget behind the control (for the platform layer and tests).
    QWidget* Widget() const;

    // Internal: the font or colour of the parent changed.
    void ParentFontChanged();
    void ParentColorChanged();
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void DblClick();

protected:
    // widget: the control's Qt widget, made by the derived class; the control owns it.
    TControl(TWinControl* AParent, QWidget* widget, TComponent* AOwner = nullptr);
    virtual std::string GetText() const { return text_; }
    // Shows the (new) text; text_ already holds it.
    virtual void ApplyText() {}
    virtual void ApplyFont();
    virtual void ApplyColor();
    virtual void FontChanged() {}
    // The derived constructor's last step: its default colour, then its font and colour
    // shown through its own Apply functions.
    void InitControl(TColor color, bool parentColor);
    // For controls drawn on their parent (labels, shapes, gauges): while enabled they take
    // the mouse presses on them; disabled, the presses go to the parent.
    void SetGraphicControl();

    std::string text_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;

private:
    void FontEdited();

    struct WidgetRef;
    std::unique_ptr<WidgetRef> widget_;
    TWinControl* parent_ = nullptr;
    bool enabled_ = true;
    bool visible_ = true;
    TColor color_ = clBtnFace;
    bool parentColor_ = false;
    TFont font_;
    bool parentFont_ = true;
    bool applyingParentFont_ = false;
    bool graphic_ = false;
    TCanvas canvas_;
};

// A control that holds others.
class TWinControl : public TControl {
public:
    ~TWinControl() override;
    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;

protected:
    using TControl::TControl;

private:
    friend class TControl;
    std::vector<TControl*> controls_;
};
