// The message boxes that end a run, as the recording front end logs them
// (Windows-1252 bytes; the console job prints them as UTF-8).
#pragma once

#include <string>

namespace testing_support {

inline const std::string kUpdated = "msgbox\t64\tAten\xE7\xE3o\tBanco atualizado com sucesso!!!";
inline const std::string kNotUpdated = "msgbox\t16\tAten\xE7\xE3o\tBanco n\xE3o atualizado";
inline const std::string kDownloadFailed =
    "msgbox\t48\tAten\xE7\xE3o\tN\xE3o foi poss\xEDvel atualizar, por favor, tente mais tarde";
inline const std::string kConnectFailed =
    "msgbox\t48\tAten\xE7\xE3o!\tErro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!";

}  // namespace testing_support
