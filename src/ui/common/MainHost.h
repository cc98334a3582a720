#pragma once

// What the child windows of the main window ask of it, and what the main window
// asks of a group window. The main window (ui/main) implements TMainHost, the
// group window (ui/group) implements IGroupWindow; the configuration window
// (ui/config) and the other children use only TMainHost, so each family of
// windows can be built and tested with a small host of its own.

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

class QMdiSubWindow;
class QMenu;
class QWidget;

namespace skerry {

class TArtList;
class TArticle;
class TGroup;
class IGroupWindow;

class TMainHost {
 public:
  virtual ~TMainHost() = default;

  // Called by every child window on activation and deactivation, and by a group
  // window when its filters or view change; nullptr: no child.
  virtual void UpdateToolbar(QWidget* window) = 0;
  // A group window attached to / detached from its article list.
  virtual void AddWindowButton(IGroupWindow* window) = 0;
  virtual void RemoveWindowButton(IGroupWindow* window) = 0;
  // Makes `child` a child window of the frame and shows it (a maximised active
  // child stays maximised in the new one). The frame owns the child from then on.
  virtual QMdiSubWindow* CreateChild(QWidget* child) = 0;
  // Opens a new group window on the group (configuration window, "Open").
  virtual void OpenGroupWindow(TGroup* group) = 0;
  // A non-empty text replaces the status panels by that text; empty restores them.
  virtual void ShowStatusMessage(const QString& text) = 0;
  // The shared picture list (toolbar pictures, server state icons, availability icon).
  virtual QIcon Picture(int index) const = 0;
  // The main window's open-file dialog; an empty list when cancelled.
  virtual QStringList OpenFileNames(const QString& title, const QString& filter, const QString& directory,
                                    const QString& defaultSuffix, bool multiple) = 0;
  // The main window's save dialog (text files); empty when cancelled.
  virtual QString SaveFileName(const QString& suggestedName, const QString& directory) = 0;
  // The configuration window has closed ("Show Config" is unchecked).
  virtual void ConfigWindowClosed() = 0;
  // Moves the keyboard focus to the filter box of the toolbar (a group window's
  // "Find in subject or filename" key). A host without one does nothing.
  virtual void FocusFilterBox() {}
};

// Implemented by the group window; the main window's toolbar, idle handler and
// menu merging reach group windows only through this.
class IGroupWindow {
 public:
  virtual ~IGroupWindow() = default;
  virtual QWidget* Widget() = 0;
  virtual TGroup* Group() const = 0;
  // View modes 0 all, 1 marked, 2 downloaded, 3 wanted.
  virtual int ViewMode() const = 0;
  virtual void SetViewMode(int mode) = 0;
  virtual QString FilterText() const = 0;
  // Takes a new filter text (the caller posts WM_LIST_CHANGED afterwards).
  virtual void SetFilterText(const QString& text) = 0;
  // Re-checks the filter submenu after the group's hide flags changed.
  virtual void SyncFilterChecks() = 0;
  // Posts WM_LIST_CHANGED to the window.
  virtual void PostListChanged() = 0;
  // The idle update (caption, status panels).
  virtual void IdleUpdate() = 0;
  // The "&View" and "&Articles" menus merged into the main menu bar while active.
  virtual QList<QMenu*> MergedMenus() const = 0;
  // The articles of the selected rows in row order, and the list that holds them
  // (File, "Export NZB..."); none while nothing is selected. A window that does not
  // offer its selection keeps this.
  virtual TArtList* SelectedArticles(std::vector<TArticle*>& rows) const {
    rows.clear();
    return nullptr;
  }
};

// Implemented by a child window other than a group window that has idle work
// of its own (the configuration window's server display); the main window's
// idle handler calls IdleRefresh before the group windows' IdleUpdate.
class IIdleWindow {
 public:
  virtual ~IIdleWindow() = default;
  virtual void IdleRefresh() = 0;
};

// Implemented by a child window other than a group window that has menus of
// its own (the directory scanner's "&View"): the main window merges them into
// its menu bar while the window is the active child, as it does a group
// window's.
class IMenuWindow {
 public:
  virtual ~IMenuWindow() = default;
  virtual QList<QMenu*> MergedMenus() const = 0;
};

}  // namespace skerry
