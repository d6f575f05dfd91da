// The last stage of the job: each line of the downloaded script run against
// the database on the session start-up opened, written ahead of the server's
// replies. A statement the server rejects is logged and skipped; a lost
// session stops the script there. Every way out ends with a box and a line in
// the run log.
#pragma once

#include <string>

#include "dataaccess/Uni.h"
#include "updater/JobContext.h"

namespace updater {

// The script step ends without running a script, and why: the box and the log line.
void ScriptNotRun(const TJobContext& job, const std::string& reason);

// Runs the script `scriptName` of the program folder through `query`, on `connection`.
void ApplyScript(const TJobContext& job, dataaccess::TUniConnection& connection, dataaccess::TUniQuery& query,
                 const std::string& scriptName);

}  // namespace updater
