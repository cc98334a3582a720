/*
 * Runs a thread that passes received pieces to their provider, one after another. Give stores a
 * piece and takes over its buffer; once the work event wakes Execute, Process calls the provider
 * and hands the buffer back to the connection. Pieces that arrived meanwhile are drained before
 * the idle event is set.
 */
#include "nntp/RHandler.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "foundation/ErrorLog.h"
#include "foundation/StackTrace.h"
#include "foundation/Synchronizer.h"
#include "foundation/UiBridge.h"
#include "nntp/Connection.h"

namespace skerry {

void (*gArticleDisplayHook)(TRHandler* handler) = nullptr;

TRHandler::TRHandler(TConnection* connection) : connection_(connection) {
  thread_ = std::thread([this] { Execute(); });
}

// The join returns only if stop_ was set and the work event woke the thread; FData is freed
// afterwards because the thread uses it.
TRHandler::~TRHandler() {
  if (thread_.joinable()) thread_.join();
  std::free(FData);
}

// Must not overlap Process, which reads these fields without a lock and may still be using the
// buffer freed here.
void TRHandler::Give(TThreadSafeObject* provider, char* data, size_t length, size_t dataOffset, std::string response,
                     std::string param, uint8_t pieceFlag, size_t capacity) {
  capacity_ = capacity;
  provider_ = provider;
  busyWith_ = provider;
  std::free(FData);
  FData = data;
  length_ = length;
  dataOffset_ = dataOffset;
  FResponse = std::move(response);
  FParam = std::move(param);
  pieceFlag_ = pieceFlag;
}

void TRHandler::LogException(const std::string& message) {
  const std::string head = "Exception \"" + message + "\" in TRHandler.Execute!";
  std::string text;
  if (!FData) {
    text = head + " FResponse=\"" + FResponse + "\", FParam=\"" + FParam + "\", FData=nil";
  } else if (std::strlen(FData) >= 1024) {
    text = head + " FResponse=\"" + FResponse + "\", FParam=\"" + FParam +
           "\", StrLen(FData)=" + std::to_string(std::strlen(FData));
  } else {
    text = head + "\r\nFResponse=\"" + FResponse + "\"\r\nFParam=\"" + FParam + "\"\r\nFData=\"" + FData + "\"";
  }
  LogError(text + "\r\n" + StackTraceText());
}

void TRHandler::Execute() {
  for (;;) {
    connection_->HandlerWork().Wait();
    // Checked after waking, so a piece still held at the stop is left to the destructor.
    if (stop_.load()) break;
    // The piece, and then each one that came meanwhile.
    do Process();
    while (connection_->TakeWaitingPiece(this));
    connection_->HandlerIdle().Set();
  }
}

void TRHandler::Process() {
  if (provider_) {
    char* data = FData;
    size_t length = length_;
    static char empty[1] = {0};
    if (!data) {
      data = empty;
      length = 0;
    } else if (dataOffset_ > 0) {
      // The first piece starts with the status line; the provider gets what follows it.
      const size_t off = dataOffset_ < length ? dataOffset_ : length;
      data += off;
      length -= off;
    }
    // An exception leaving the thread function would end the program; logging it keeps the loop
    // going.
    try {
      provider_->ProcessResponse(this, connection_, pieceFlag_, FParam, data, length, FResponse);
    } catch (const std::exception& e) {
      LogException(e.what());
    } catch (...) {
      LogException("unknown exception");
    }
  }
  if (FData) connection_->Recycle(FData, capacity_);
  // The buffer now belongs to the connection; clearing the pointer prevents a second free.
  FData = nullptr;
  busyWith_ = nullptr;
}

void TRHandler::ShowArticle(TArticle* article, uint8_t mode) {
  FArticle = article;
  FDisplayMode = mode;
  // Waiting keeps the fields unchanged while the hook reads them on the main thread.
  Ui().main->RunAndWait([this] { Display(); });
}

void TRHandler::ShowDecodingError(TArticle* article, const std::string& text) {
  FArticle = article;
  FErrorText = text;
  FDisplayMode = kDmDecodingError;
  Ui().main->RunAndWait([this] { Display(); });
}

const char* TRHandler::Text() const {
  if (!FData) return "";
  return FData + (dataOffset_ < length_ ? dataOffset_ : length_);
}

void TRHandler::Display() {
  if (auto hook = gArticleDisplayHook) hook(this);
}

}  // namespace skerry
