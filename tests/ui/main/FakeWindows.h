/*
 * Two QWidget children that stand in for the real ones, so that a TfrmMain can be driven alone.
 * The group window asks its host for a window button when it is built and gives the button up on
 * closing or destruction, whichever comes first. In between it answers the main window from public
 * fields that a test sets, and counts the calls it gets in others. The configuration window counts
 * idle refreshes and tells its host when it closes. Both accept a null host and then report
 * nothing.
 */
#pragma once

// Small stand-ins for the children of the main window: a group window that
// records what the main window asks of it, and a configuration window.

#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include "groups/Group.h"
#include "ui/common/Help.h"
#include "ui/common/MainHost.h"

namespace skerry::test {

class TFakeGroupWin : public QWidget, public IGroupWindow {
 public:
  TFakeGroupWin(TMainHost* host, const std::string& name) : host_(host) {
    group.Name = name;
    group.Abbrev = GroupAbbreviation(name);
    setWindowTitle(QString::fromStdString(name));
    setProperty(kHelpContextProperty, kHelpGroupWindow);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(name), this));
    view_ = new QMenu("&View", this);
    view_->addAction("All");
    articles_ = new QMenu("&Articles", this);
    articles_->addAction("Refresh Headers");
    resize(320, 200);
    // The real window gets its button when the registry attaches it to its list.
    if (host_) host_->AddWindowButton(this);
  }
  ~TFakeGroupWin() override { Detach(); }

  QWidget* Widget() override { return this; }
  // The cast lets a const getter hand out the member for writing: the toolbar buttons change
  // HideFlags through this pointer.
  TGroup* Group() const override { return const_cast<TGroup*>(&group); }
  int ViewMode() const override { return viewMode; }
  // The mode is stored before the host is told, so the toolbar refresh already reads the new one.
  // Setting the same mode again counts as another call.
  void SetViewMode(int mode) override {
    viewMode = mode;
    ++viewModeCalls;
    if (host_) host_->UpdateToolbar(this);
  }
  QString FilterText() const override { return filter; }
  void SetFilterText(const QString& text) override { filter = text; }
  void SyncFilterChecks() override { ++syncs; }
  void PostListChanged() override { ++listChanged; }
  void IdleUpdate() override { ++idleUpdates; }
  QList<QMenu*> MergedMenus() const override { return {view_, articles_}; }
  TArtList* SelectedArticles(std::vector<TArticle*>& rows) const override {
    rows = selection;
    return selectionList;
  }

  TGroup group;
  // What SelectedArticles gives.
  TArtList* selectionList = nullptr;
  // Borrowed rows of selectionList; a test clears both before that list is freed.
  std::vector<TArticle*> selection;
  int viewMode = 0;
  QString filter;
  int viewModeCalls = 0, syncs = 0, listChanged = 0, idleUpdates = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    Detach();
    e->accept();
  }

 private:
  // Clearing host_ makes a second call do nothing, so closing and then destroying the window
  // removes its button once.
  void Detach() {
    if (host_) host_->RemoveWindowButton(this);
    host_ = nullptr;
  }
  TMainHost* host_;
  QMenu* view_;
  QMenu* articles_;
};

class TFakeConfigWin : public QWidget, public IIdleWindow {
 public:
  explicit TFakeConfigWin(TMainHost* host) : host_(host) {
    setWindowTitle("Configuration");
    setProperty(kHelpContextProperty, kHelpConfigWindow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Configuration", this));
    resize(400, 260);
  }
  void IdleRefresh() override { ++refreshes; }
  int refreshes = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (host_) host_->ConfigWindowClosed();
    e->accept();
  }

 private:
  TMainHost* host_;
};

}  // namespace skerry::test
