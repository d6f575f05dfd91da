// Numbers of the MySQL client/server protocol that the client and its callers
// share: capability flags, commands, server status flags, column types and
// flags, and the option numbers of the API object's SetOption/SetStrOption.
#pragma once

#include <cstdint>

namespace mysql {

// Capability flags (handshake).
enum : std::uint32_t {
  CLIENT_LONG_PASSWORD = 0x1,
  CLIENT_FOUND_ROWS = 0x2,
  CLIENT_LONG_FLAG = 0x4,
  CLIENT_CONNECT_WITH_DB = 0x8,
  CLIENT_COMPRESS = 0x20,
  CLIENT_LOCAL_FILES = 0x80,
  CLIENT_PROTOCOL_41 = 0x200,
  CLIENT_INTERACTIVE = 0x400,
  CLIENT_SSL = 0x800,
  CLIENT_TRANSACTIONS = 0x2000,
  CLIENT_SECURE_CONNECTION = 0x8000,
  CLIENT_MULTI_STATEMENTS = 0x10000,
  CLIENT_MULTI_RESULTS = 0x20000,
  CLIENT_PLUGIN_AUTH = 0x80000,
};

// The flags every connect asks for, whatever the caller adds.
inline constexpr std::uint32_t kClientDefaultFlags = 0x3A285;

// Command bytes.
enum : std::uint8_t {
  COM_QUIT = 1,
  COM_INIT_DB = 2,
  COM_QUERY = 3,
  COM_PROCESS_KILL = 12,
  COM_PING = 14,
};

// Server status flags (greeting, OK and EOF packets).
enum : std::uint16_t {
  SERVER_STATUS_IN_TRANS = 1,
  SERVER_STATUS_AUTOCOMMIT = 2,
  SERVER_MORE_RESULTS_EXISTS = 8,
};

// Column types.
enum TMySqlFieldType : std::uint8_t {
  FIELD_TYPE_DECIMAL = 0,
  FIELD_TYPE_TINY = 1,
  FIELD_TYPE_SHORT = 2,
  FIELD_TYPE_LONG = 3,
  FIELD_TYPE_FLOAT = 4,
  FIELD_TYPE_DOUBLE = 5,
  FIELD_TYPE_NULL = 6,
  FIELD_TYPE_TIMESTAMP = 7,
  FIELD_TYPE_LONGLONG = 8,
  FIELD_TYPE_INT24 = 9,
  FIELD_TYPE_DATE = 10,
  FIELD_TYPE_TIME = 11,
  FIELD_TYPE_DATETIME = 12,
  FIELD_TYPE_YEAR = 13,
  FIELD_TYPE_NEWDATE = 14,
  FIELD_TYPE_VARCHAR = 15,
  FIELD_TYPE_BIT = 16,
  FIELD_TYPE_NEWDECIMAL = 246,
  FIELD_TYPE_ENUM = 247,
  FIELD_TYPE_SET = 248,
  FIELD_TYPE_TINY_BLOB = 249,
  FIELD_TYPE_MEDIUM_BLOB = 250,
  FIELD_TYPE_LONG_BLOB = 251,
  FIELD_TYPE_BLOB = 252,
  FIELD_TYPE_VAR_STRING = 253,
  FIELD_TYPE_STRING = 254,
  FIELD_TYPE_GEOMETRY = 255,
};

// Column flags.
enum : std::uint32_t {
  NOT_NULL_FLAG = 0x1,
  PRI_KEY_FLAG = 0x2,
  UNIQUE_KEY_FLAG = 0x4,
  BLOB_FLAG = 0x10,
  UNSIGNED_FLAG = 0x20,
  BINARY_FLAG = 0x80,
  AUTO_INCREMENT_FLAG = 0x200,
  NUM_FLAG = 0x8000,
};

// Option numbers of SetOption / SetStrOption.
enum TMySqlOption : int {
  MYSQL_OPT_CONNECT_TIMEOUT = 0,
  MYSQL_OPT_NAMED_PIPE = 2,
  MYSQL_SET_CHARSET_NAME = 7,
  MYSQL_OPT_PROTOCOL = 9,
  MYSQL_SHARED_MEMORY_BASE_NAME = 10,
  MYSQL_OPT_READ_TIMEOUT = 11,
  MYSQL_OPT_WRITE_TIMEOUT = 12,
};

// Transport kinds (option MYSQL_OPT_PROTOCOL).
enum : int {
  MYSQL_PROTOCOL_DEFAULT = 0,
  MYSQL_PROTOCOL_TCP = 1,
  MYSQL_PROTOCOL_PIPE = 3,
  MYSQL_PROTOCOL_MEMORY = 4,
  MYSQL_PROTOCOL_SSL = 5,
};

}  // namespace mysql
