#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <string>

#include "log.h"

namespace kelvane {

int journalPriority(KVLogLevel level) {
  switch (level) {
    case KVLogLevel::debug: return 7;  // LOG_DEBUG
    case KVLogLevel::info: return 6;   // LOG_INFO
    case KVLogLevel::warn:             // a warning is recorded as an error
    case KVLogLevel::error: return 3;  // LOG_ERR
  }
  return 6;
}

namespace {

class JournalSink final : public LogSink {
 public:
  void write(KVLogLevel level, std::string_view category, std::string_view message) override {
    std::string messageField = "MESSAGE=";
    messageField.append(message);
    std::string categoryField = "KELVANE_CATEGORY=";
    categoryField.append(category);
    char priorityField[] = "PRIORITY=0";
    priorityField[9] = static_cast<char>('0' + journalPriority(level));
    static char identifierField[] = "SYSLOG_IDENTIFIER=kelvane";
    iovec fields[] = {
        {messageField.data(), messageField.size()},
        {priorityField, sizeof priorityField - 1},
        {identifierField, sizeof identifierField - 1},
        {categoryField.data(), categoryField.size()},
    };
    (void)sd_journal_sendv(fields, 4);
  }
};

}  // namespace

std::shared_ptr<LogSink> journalLogSink() { return std::make_shared<JournalSink>(); }

}  // namespace kelvane
