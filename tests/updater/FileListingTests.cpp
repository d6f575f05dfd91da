// The listing that finds the file on the server, against scripted servers:
// one that lists the file, and ones that refuse a one-file listing the way
// Pure-FTPd does, then list the folder (or refuse that too). Each case checks
// the names, or the failure, and the exact commands the client sent.
#include <gtest/gtest.h>

#include "ftp/IdFTP.h"
#include "ftp/IdReplyRFC.h"
#include "tests/ftp/FtpTestSupport.h"
#include "tests/support/Messages.h"
#include "updater/FileListing.h"

namespace {

using ftp_testing::TScriptedFtpServer;
using testing_support::Join;
using Lines = std::vector<std::string>;

const std::string kName = "Torvaquelim.exe";
const Lines kLoginLines{"USER kolde418", "PASS qe4816vr", "FEAT", "TYPE I", "SYST"};

// The login, announcing PRET as Pure-FTPd does.
const Lines kLoginScript{"220 ready", "<", "331 Password required", "<", "230 Logged in", "<", "211-Features:",
                         " PRET",     " SIZE", "211 End", "<", "200 Type set to I", "<", "215 UNIX Type: L8"};

// One name listing, the server's answer to NLST given.
Lines Listing(const Lines& answer) {
  Lines script{"<", "200 TYPE is now ASCII", "<", "200 PRET OK", "<",
               "227 Entering Passive Mode (127,0,0,1,{p1},{p2})", "!accept", "<"};
  script = Join(script, answer);
  return Join(script, {"<", "200 TYPE is now 8-bit binary"});
}
Lines Lists(const std::string& entries) {
  return {"150 Accepted data connection", "!data-text " + entries, "!data-close", "226 Done"};
}
const Lines kRefusesFile{"550 Can't check for file existence", "!data-close"};

// The commands of one name listing with the specifier given.
Lines ListingCommands(const std::string& specifier) {
  const std::string nlst = specifier.empty() ? "NLST" : "NLST " + specifier;
  return {"TYPE A", "PRET " + nlst, "PASV", nlst, "TYPE I"};
}

TEST(ListServerFile, OneFileListingAndTheFolderFallback) {
  const Lines fileOnly = ListingCommands(kName);
  const Lines withFolder = Join(fileOnly, ListingCommands(""));
  struct Case {
    const char* what;
    Lines script;       // after the login
    Lines names;        // listed, when it succeeds
    int errorCode;      // of the failure raised, when it fails
    std::string error;  // its message
    Lines commands;     // after the login, before QUIT
  } cases[] = {
      {"the server lists the file: nothing else is asked", Listing(Lists(kName + "\\r\\n")), {kName}, 0, "",
       fileOnly},
      {"the folder names it plainly",
       Join(Listing(kRefusesFile), Listing(Lists(".\\r\\nat.txt\\r\\n" + kName + "\\r\\n..\\r\\n"))), {kName}, 0,
       "", withFolder},
      {"the folder names it as ./name", Join(Listing(kRefusesFile), Listing(Lists("./at.txt\\r\\n./" + kName))),
       {kName}, 0, "", withFolder},
      {"the folder names it with the folder in front",
       Join(Listing(kRefusesFile), Listing(Lists("public_html/sistema/" + kName + "\\n"))), {kName}, 0, "",
       withFolder},
      {"only near names: letter case, a suffix, a prefix, a folder of that name",
       Join(Listing(kRefusesFile), Listing(Lists("torvaquelim.exe\\r\\nTorvaquelim.exe.old\\r\\nold/x" + kName +
                                                 "\\r\\n" + kName + "/\\r\\n " + kName + "\\r\\n"))),
       {}, 550, "Can't check for file existence\r\n", withFolder},
      {"an empty folder", Join(Listing(kRefusesFile), Listing(Lists(""))), {}, 550,
       "Can't check for file existence\r\n", withFolder},
      {"the folder's listing refused too: the first reply is told",
       Join(Listing({"550-Can't check", "550 for file existence", "!data-close"}),
            Listing({"553 Not allowed", "!data-close"})),
       {}, 550, "Can't check\r\nfor file existence\r\n", withFolder},
      {"a refusal that is not final (4xx): no second listing", Listing({"450 No files found", "!data-close"}), {},
       450, "No files found\r\n", fileOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TScriptedFtpServer server(Join(kLoginScript, c.script));
    ftp::TIdFTP client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.Username = "kolde418";
    client.Password = "qe4816vr";
    client.Passive = true;
    client.Connect();
    rtl::TStringList names;
    try {
      updater::ListServerFile(client, kName, names);
      EXPECT_EQ(c.error, "") << "nothing raised";
      EXPECT_EQ(names.Lines(), c.names);
    } catch (const ftp::EIdReplyRFCError& e) {
      EXPECT_EQ(e.ErrorCode(), c.errorCode);
      EXPECT_EQ(e.Message(), c.error);
    }
    client.Disconnect();
    EXPECT_EQ(server.ClientLines(), Join(Join(kLoginLines, c.commands), {"QUIT"}));
    EXPECT_EQ(server.Errors(), Lines{});
  }
}

}  // namespace
