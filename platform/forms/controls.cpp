/*
 * An ownership tree of components and a visual tree of controls, each control wrapping a Qt
 * widget. Every TComponent destroys what it owns, the last made first, before leaving its owner's
 * list. A TControl sits in its parent's controls_ and puts its widget inside the parent's widget.
 * Colour and font can follow the parent: changes go down controls_ to each child whose
 * parentColor_ or parentFont_ is set. An event filter hands mouse presses on the widget to
 * MouseDown and DblClick.
 */
#include "platform/forms/controls.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "platform/forms/forms.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

// ---- TComponent ----

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Owned components go while this one is still whole and still listed with its owner.
    DestroyComponents();
    if (owner_)
        owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return components_[static_cast<size_t>(index)];
}

void TComponent::InsertComponent(TComponent* component)
{
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component)
{
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end())
        components_.erase(it);
    // owner_ is cleared even when the component was not in the list.
    component->owner_ = nullptr;
}

void TComponent::DestroyComponents()
{
    // Each component leaves the list before Free, so its own destructor finds no owner_ and does
    // not search this list again.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        RemoveComponent(last);
        last->Free();
    }
}

// ---- mouse events from Qt ----

namespace {

// Hands the mouse presses a widget (or its viewport) receives to its control, leaving the
// event to Qt as well.
class MouseWatch : public QObject {
public:
    // Parented to the target widget, the filter is deleted together with it.
    MouseWatch(TControl* control, QWidget* target) : QObject(target), control_(control), target_(target) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto* me = static_cast<QMouseEvent*>(event);
        auto* from = static_cast<QWidget*>(watched);
        // Presses on a scroll area's viewport are mapped into the control's widget: a press at
        // (5,5) in a viewport placed at (2,2) arrives as (7,7).
        QPoint p = from->mapTo(target_, me->position().toPoint());
        bool dbl = event->type() == QEvent::MouseButtonDblClick;
        control_->MouseDown(ButtonFromQt(me->button()), ShiftFromQt(me->modifiers(), me->buttons(), dbl), p.x(), p.y());
        if (dbl && me->button() == Qt::LeftButton)
            control_->DblClick();
        // Returning false leaves the event to Qt as well.
        return false;
    }

private:
    TControl* control_;
    QWidget* target_;
};

// A control placed on a parent is owned by that parent's form, else by the parent itself; with no
// parent it has no owner.
TComponent* OwnerFor(TWinControl* parent)
{
    if (parent == nullptr)
        return nullptr;
    if (TForm* form = parent->ParentForm())
        return form;
    return parent;
}

} // namespace

// ---- TControl ----

struct TControl::WidgetRef {
    // QPointer turns Widget() into null once Qt has deleted the widget, for example together with
    // a parent widget.
    QPointer<QWidget> widget;
};

TControl::TControl(TWinControl* AParent, QWidget* widget, TComponent* AOwner)
    : TComponent(AOwner ? AOwner : OwnerFor(AParent)),
      widget_(std::make_unique<WidgetRef>()),
      canvas_([this]() -> const TFont& { return font_; })
{
    widget_->widget = widget;
    font_.OnChange = [this] { FontEdited(); };
    auto* watch = new MouseWatch(this, widget);
    widget->installEventFilter(watch);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        area->viewport()->installEventFilter(watch);
    // SetParent applies the font itself, by way of ParentFontChanged when the control follows its
    // parent's font.
    if (AParent)
        SetParent(AParent);
    else
        ApplyFont();
}

TControl::~TControl()
{
    // The controls this one owns go first, while its widget still holds theirs.
    DestroyComponents();
    if (parent_) {
        auto& list = parent_->controls_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // data() is null when Qt already deleted the widget, and deleting null does nothing.
    delete widget_->widget.data();
}

QWidget* TControl::Widget() const { return widget_->widget.data(); }

void TControl::SetParent(TWinControl* parent)
{
    if (parent == parent_)
        return;
    if (parent_) {
        auto& list = parent_->controls_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    parent_ = parent;
    QWidget* w = Widget();
    if (parent_) {
        parent_->controls_.push_back(this);
        w->setParent(parent_->Widget());
        // Geometry and visibility are applied again after the widget moves to its new parent
        // widget.
        w->setGeometry(left_, top_, width_, height_);
        w->setVisible(visible_);
        if (parentFont_)
            ParentFontChanged();
        ApplyColor();
    } else {
        w->setParent(nullptr);
    }
}

TForm* TControl::ParentForm() const
{
    const TControl* c = this;
    while (c->parent_)
        c = c->parent_;
    // Null when the topmost control is not a form.
    return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    // Negative sizes are clamped: SetBounds(0, 0, -5, 10) gives width 0.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    if (QWidget* w = Widget())
        w->setGeometry(left_, top_, width_, height_);
}

void TControl::SetEnabled(bool value)
{
    enabled_ = value;
    Widget()->setEnabled(value);
    // A graphic control stops mouse events from going on to its parent only while enabled;
    // disabled, its clicks reach the parent.
    if (graphic_)
        Widget()->setAttribute(Qt::WA_NoMousePropagation, value);
}

void TControl::SetGraphicControl()
{
    graphic_ = true;
    Widget()->setAttribute(Qt::WA_NoMousePropagation, enabled_);
}

void TControl::SetVisible(bool value)
{
    visible_ = value;
    Widget()->setVisible(value);
}

void TControl::SetText(const std::string& value)
{
    if (text_ == value)
        return;
    text_ = value;
    ApplyText();
}

TColor TControl::Color() const
{
    // A control that follows its parent takes the parent's colour, walking up as far as parents
    // follow theirs.
    if (parentColor_ && parent_)
        return parent_->Color();
    return color_;
}

void TControl::SetColor(TColor value)
{
    color_ = value;
    parentColor_ = false;
    ApplyColor();
    // Children that follow this control's colour repaint; a child with its own colour stops the
    // descent.
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* c : self->controls_)
            c->ParentColorChanged();
}

void TControl::SetParentColor(bool value)
{
    parentColor_ = value;
    ApplyColor();
}

void TControl::InitControl(TColor color, bool parentColor)
{
    color_ = color;
    parentColor_ = parentColor;
    ApplyFont();
    FontChanged();
    ApplyColor();
}

void TControl::ParentColorChanged()
{
    if (!parentColor_)
        return;
    ApplyColor();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* c : self->controls_)
            c->ParentColorChanged();
}

void TControl::ApplyColor()
{
    QWidget* w = Widget();
    if (parentColor_) {
        // With no fill of its own, the parent's background shows through.
        w->setAutoFillBackground(false);
        return;
    }
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ToQColor(color_));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void TControl::SetParentFont(bool value)
{
    parentFont_ = value;
    if (value)
        ParentFontChanged();
}

void TControl::FontEdited()
{
    // An edit made directly to the font ends following the parent; one made while the parent's
    // font is being applied keeps it.
    if (!applyingParentFont_)
        parentFont_ = false;
    ApplyFont();
    FontChanged();
    if (auto* self = dynamic_cast<TWinControl*>(this))
        for (TControl* c : self->controls_)
            c->ParentFontChanged();
}

void TControl::ParentFontChanged()
{
    if (!parentFont_ || !parent_)
        return;
    applyingParentFont_ = true;
    // An equal font stops the descent here, since Assign would run FontEdited and go on to the
    // children.
    if (font_ == parent_->font_) {
        applyingParentFont_ = false;
        return;
    }
    font_.Assign(parent_->font_);   // runs FontEdited, which goes on to the children
    applyingParentFont_ = false;
}

void TControl::ApplyFont()
{
    QWidget* w = Widget();
    w->setFont(ToQFont(font_));
    QPalette p = w->palette();
    QColor text = ToQColor(font_.Color());
    // The font's colour is the enabled control's; disabled, the text is greyed.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        SetEnabledColor(p, role, text, w);
    w->setPalette(p);
}

bool TControl::CanFocus() const
{
    // A control can take focus only when it and every parent up the chain are enabled and visible.
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->enabled_ || !c->visible_)
            return false;
    return true;
}

void TControl::SetFocus()
{
    if (CanFocus())
        Widget()->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const
{
    QWidget* w = Widget();
    QWidget* f = w->window()->focusWidget();
    // The focus counts when it is on this widget or on a focus proxy in either direction.
    return f && (f == w || f->focusProxy() == w || w->focusProxy() == f);
}

void TControl::Click()
{
    if (OnClick)
        OnClick(this);
}

void TControl::Repaint() { Widget()->repaint(); }

void TControl::Update()
{
    // A control on no form does nothing, and a form does not call its own Update here.
    if (TForm* form = ParentForm(); form != nullptr && form != this)
        form->Update();
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown)
        RunHandler([&] { OnMouseDown(this, button, shift, x, y); });
}

void TControl::DblClick()
{
    if (OnDblClick)
        RunHandler([&] { OnDblClick(this); });
}

// ---- TWinControl ----

TWinControl::~TWinControl()
{
    DestroyComponents();
    // Children owned elsewhere are left in place but taken off this control; the loop runs over a
    // copy because SetParent removes each child from controls_.
    for (TControl* c : std::vector<TControl*>(controls_))
        c->SetParent(nullptr);
}

TControl* TWinControl::Controls(int index) const
{
    if (index < 0 || index >= ControlCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return controls_[static_cast<size_t>(index)];
}
