#pragma once
// The settings store: the settings document of "zavora.xml" in memory, plus the server-side
// settings and home notice fetched once at start-up.

#include <fstream>
#include <mutex>
#include <string>

#include "config/zavora.hxx"
#include "utils/kr_singleton.h"

extern const std::string kDefaultEngine;
extern const std::string kDefaultLangSrc;
extern const std::string kDefaultLangDst;
extern const std::string kDefaultEffectSize;
extern const std::string kDefaultEffectColor;
extern const std::string kDefaultTranslateKey;
extern const std::string kDefaultRegionKey;

class ConfigManager : public Zavora, public kr::Singleton<ConfigManager> {
 public:
  ConfigManager();
  ~ConfigManager() override;

  // Reads the settings file (creating it with the defaults when missing or unreadable), then
  // fetches the server settings and the home notice. False only when the file can neither be
  // read nor written.
  bool Init();
  // Writes the whole tree. The file on disk is always a complete document: the old one until the
  // new one has been written beside it and put in its place.
  void Flush();

  // Held by every writer of a value that another thread reads, and by every reader off the UI
  // thread.
  std::unique_lock<std::recursive_mutex> Lock();

  bool GetParagraphParse();
  std::string NoticeTitle();  // ANSI code page; empty = no notice
  std::string NoticeUrl();    // as the server sent it (UTF-8)

  // Folder of "zavora.xml"; empty (the default) is the executable's folder. Tests point a store
  // of their own at a scratch folder.
  void SetFolder(const std::wstring& folder);

  void ParseConfig(const std::string& resp);
  void ParseHomeNotice(const std::string& resp);

 private:
  bool FilePath(std::wstring* path);
  bool OpenXML(bool write);
  bool WriteDocument();
  void GetConfig();
  void GetHomeNotice();

  std::fstream file_;
  std::recursive_mutex lock_;
  bool paragraphParse_ = false;
  std::string noticeTitle_;
  std::string noticeUrl_;
  std::wstring folder_;
  // The new document while Flush writes it; renamed over the file when complete.
  void* temp_ = nullptr;
  std::wstring tempPath_;
  std::wstring path_;
};
