// The register where this build has no database backend (the Windows build
// until its ODBC register comes): every use reports that the register cannot
// be opened, so a batch ends before any card is written, with its documented
// failure result, and Sql_link/Sql_Exec return 0.
#include "f_datam.h"

namespace zv {
namespace {

[[noreturn]] void Unavailable() {
  throw DatabaseError("this build of the library has no card register (no database backend)");
}

}  // namespace

void TField::Unreadable(std::string_view) const { Unavailable(); }
std::string TField::AsString() const { Unavailable(); }
int32_t TField::AsInteger() const { Unavailable(); }
OleDate TField::AsDateTime() const { Unavailable(); }

void TQuery::StmtDeleter::operator()(sqlite3_stmt *) const {}
void TQuery::Fail(std::string_view) const { Unavailable(); }
void TQuery::Close() { active_ = false; }
void TQuery::Open(std::string_view, const SqlParams &) { Unavailable(); }
int64_t TQuery::ExecSQL(std::string_view, const SqlParams &) { Unavailable(); }
TField TQuery::FieldByName(std::string_view) const { Unavailable(); }

TDataM::TDataM(const std::filesystem::path &, int) { Unavailable(); }
TDataM::~TDataM() = default;
void TDataM::Exec(const char *) { Unavailable(); }
void TDataM::Begin() { Unavailable(); }
void TDataM::ProbeWriteLock() { Unavailable(); }
void TDataM::Commit() { Unavailable(); }
void TDataM::Rollback() noexcept {}

bool Sql_link(std::string_view, TQuery &, const SqlParams &) { return false; }
bool Sql_Exec(std::string_view, TQuery &, const SqlParams &) { return false; }
bool IsStorableDate(OleDate) { Unavailable(); }
OleDate LocalNow() { Unavailable(); }

}  // namespace zv
