#pragma once

// The "Server setup" page of the configuration window: the header with the
// server's name and the sub-pages "Configuration", "Connections", "Advanced"
// and "Status" (one tab per connection, the log, and the certificate of a
// failed TLS handshake with "Trust this certificate").

#include <QWidget>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTabWidget;

namespace skerry {

class TServer;

class TServerPage : public QWidget {
  Q_OBJECT
 public:
  explicit TServerPage(QWidget* parent = nullptr);

  // Shows the server's settings; none disables the page.
  void SetServer(TServer* server);
  TServer* Server() const { return server_; }
  // Reloads the shown server's settings into the controls.
  void Load();
  // The status display of the shown server (also run on every idle moment).
  void UpdateStatus();
  // Help context of the sub-page shown.
  int HelpContext() const;
  void ShowConfigTab();
  void FocusName();

  QTabWidget* pgcServer;

 signals:
  // The server's display name changed (the tree node follows).
  void nameChanged(TServer* server);
  // A setting that decides whether the server is usable changed (buttons, icons).
  void availabilityChanged();

 private:
  QWidget* BuildConfigTab();
  QWidget* BuildConnectionsTab();
  QWidget* BuildAdvancedTab();
  QWidget* BuildStatusTab();
  void NameEdited(const QString& text);
  void NameFinished();
  void FieldFinished();
  void PortFinished();
  void CertFinished();
  void UpdateCertError(const std::string& message);
  void FlagClicked(QCheckBox* box);
  void NeedAuthClicked();
  void TlsClicked();
  void PreferenceClicked();
  void AvailabilityClicked();
  void DunChanged();
  void UpdateStatusTabs();
  void CopyLogLines();
  void TrustClicked();

  TServer* server_ = nullptr;
  bool loading_ = false;

  QLabel* pnlServerName;
  QLineEdit *edtName, *edtHost, *edtPort, *edtUser, *edtPass, *edtCertSHA256;
  QLabel *lblNameError, *lblHostError, *lblCertError, *lblCredentialsError;
  QCheckBox *chxNeedAuth, *chxUseTls;
  QSpinBox* edtMaxConn;
  QLabel* lblConnError;
  QRadioButton *rbtAlways, *rbtOnline, *rbtISP;
  QListWidget* clbDUN;
  QRadioButton *rdbLow, *rdbNormal, *rdbHigh;
  QCheckBox *chxAutoRetry, *chxUseMessageID, *chxSkipExpCheck, *chxMinimizeHeaderData, *chxCompressHeaders;
  QLineEdit *edtRetryPeriod, *edtHdrCnt;

  QTabBar* tbcServer;
  QLabel *lblStatus, *lblNewsgroup, *lblNewsgroupTitle, *lblLines, *lblLinesTitle, *lblBytesReceived, *lblRecSpeed;
  QListWidget* drgStatus;
  QGroupBox* grpCertificate;
  QLabel *lblCertFingerprint, *lblCertSubject, *lblCertIssuer;
  QPushButton* btnTrustCert;

  // What the status display shows now, so that an idle moment changes only what differs.
  std::vector<char> tabLetters_;
  std::string shownLog_;
  bool logShown_ = false;
  std::string shownCert_;
};

}  // namespace skerry
