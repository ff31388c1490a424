// The portal's web services that the login window calls while it starts: the account the
// portal holds for this client's game, and the signed statistics record.
//
// Both block the calling thread for one request (bounded by HttpSyncLimits) and keep no
// state; the window calls them through PortalAccountRequest, off its thread. Neither throws nor
// shows anything: the account call reports every failure by returning false, the record call
// has no outcome at all. The API host (`api`) and the signing key (`sign_key`) are settings of
// section `portal` of config.ini; without an API host both do nothing.
#pragma once

#include <string>
#include <string_view>

#include "config/Settings.h"
#include "http/HttpSyncRequest.h"

// What the services need of the client's settings, taken on the thread that owns them, so
// that a worker running a service never reads settings itself.
struct PortalServiceSettings {
    std::u16string apiBase;  // without trailing slashes; empty: no services
    std::u16string signKey;  // empty: no record
    HttpSyncLimits limits;  // of each request
};
PortalServiceSettings ReadPortalServiceSettings(const ClientSettings& settings);

// Asks the portal for the account name and password of gameId. True when the portal answered
// with status 0 and both texts, and the name is one the client may keep
// (IsAcceptableAccountName); account and password are written only then.
bool PortalGetAccountInfo(std::u16string& account, std::u16string& password, const std::u16string& gameId,
                          const PortalServiceSettings& settings);

// Sends the record "record_flash_wd_exception" naming loginAccount and gameId, signed with the
// shared key and the current second. The answer is not used.
void PortalRecordFlashException(const std::u16string& loginAccount, const std::u16string& gameId,
                                const PortalServiceSettings& settings);

// The record's signature: the MD5 digest, as 32 lower-case hex digits, of the UTF-8 form of
// key, gameId, requestTime and loginAccount concatenated in this order, unescaped.
std::u16string PortalFlashRecordSign(std::u16string_view key, std::u16string_view gameId,
                                     std::u16string_view requestTime, std::u16string_view loginAccount);

// A value as it is placed into a query: UTF-8, every byte other than a letter, a digit or one
// of "-._~" percent-encoded, so that no value can add, end or cut a parameter.
std::u16string PortalQueryValue(std::u16string_view value);
