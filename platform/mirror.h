// Mirrors: what a GUI toolkit keeps beside a control to show it. One typed
// interface per control family; a toolkit registers one mirror class per
// control class, and a control takes the mirror of the most derived class
// registered for it when its form is first shown (or when it is placed on a
// control that already has one). Nothing is registered by default, so a
// platform without a toolkit never makes one.
//
// The control is the truth: a mirror only shows it and sends user input back
// through the control's own operations (Click, SetText, KeyPress...).
#pragma once
#include <functional>
#include <memory>
#include <vector>

namespace vcl {

class TControl;
class TWinControl;

// Every control: what it shows and where. Each call comes after the change.
class IControlMirror {
 public:
  virtual ~IControlMirror() = default;
  virtual void TextChanged() {}
  virtual void BoundsChanged() {}  // bounds and alignment
  virtual void VisibleChanged() {}
  virtual void EnabledChanged() {}
  virtual void FontChanged() {}
  virtual void ColorChanged() {}
  virtual void ParentChanged() {}
  // The family's own state: a check mark, a tab list and index, a date, the
  // columns of a list.
  virtual void StateChanged() {}
};

// Forms: top-level windows, or docked into a host's dock site.
class IFormMirror : public virtual IControlMirror {
 public:
  virtual void Show(bool /*modal*/) {}
  virtual void Hide() {}
  virtual void BringToFront() {}
  // The form was docked into a site (already its parent), or undocked (null).
  virtual void Docked(TWinControl* /*site*/) {}
};

// Editors with a drop-down.
class IEditMirror : public virtual IControlMirror {
 public:
  virtual void DropDownChanged(bool /*droppedDown*/) {}
};

// Grids. A grid's mirror is one of its data controllers' model clients and
// learns of resets, relayouts and cell changes there; this family adds what
// the grid control itself changes.
class IGridMirror : public virtual IControlMirror {
 public:
  // The level shown (and so the view) changed, or a column's caption,
  // width or visibility did.
  virtual void LayoutChanged() {}
};

// The registry a toolkit fills at start-up; an application holds one.
class TMirrorRegistry {
 public:
  using Factory = std::function<std::unique_ptr<IControlMirror>(TControl& control)>;

  // Mirrors of class T and of classes derived from it that have no
  // registration of their own.
  template <class T>
  void Register(Factory make) {
    Add({[](const TControl* c) { return dynamic_cast<const T*>(c) != nullptr; },
         [] { throw static_cast<const T*>(nullptr); },
         [](void (*throwAs)()) {
           try {
             throwAs();
           } catch (const T*) {
             return true;
           } catch (...) {
           }
           return false;
         },
         std::move(make)});
  }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }
  // The mirror for the most derived registered class that `control` is;
  // null when none is registered.
  std::unique_ptr<IControlMirror> Create(TControl& control) const;

 private:
  struct Entry {
    bool (*matches)(const TControl*);
    void (*throwAs)();              // throws a pointer to the entry's class
    bool (*isBaseOf)(void (*)());  // whether the thrown class is this one or derived
    Factory make;
  };
  // Kept derived-first, so the first match is the most derived.
  void Add(Entry e);
  std::vector<Entry> entries_;
};

}  // namespace vcl
