/*
 * Turns the command line into BuildOptions and refuses any combination the build cannot use.
 * ParseCommandLine walks the arguments once. Paths are collected as they come; value options go
 * through the handler map from ValueOptions, and anything else must be one of the switches
 * ApplySwitch knows. Several options also set stub flags. After the walk, the chosen mode decides
 * the checks: help skips them, --inspect and --bare-stub must stand alone, and a build goes
 * through CheckBuild. Every problem is reported as a Refusal that names the option.
 */
#include "Options.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <map>

#include "Bytes.h"
#include "startup/SfxConfig.h"

namespace builder {

// main prints this for --help. The byte limits it gives (260, 513, 64, 511, 1256) and the floppy
// rooms are checked in MakeHeaderBlock and in FLOPPIES, so any change must be made in both places.
const char* const HELP_TEXT = R"(usage: tsfx-build -o PACKAGE [--stub FILE] (--zip ARCHIVE | PATH...) [options]
       tsfx-build --inspect PACKAGE
       tsfx-build --bare-stub STUB
       tsfx-build --help

Makes a self-extracting package: the stub, then the header strings and the ZIP
archive appended after it (after the last section of a Windows stub, where no
section describes them, so that Windows loads a package cut short and the stub
can say so), with the stub's configuration record filled in.

Input
  --zip ARCHIVE        take an existing archive (stored and Deflate entries only);
                       its leading data is dropped and its offsets rewritten
  PATH...              archive these files and folders: a folder is stored under
                       its own name with everything in it; DIR/. stores only
                       what DIR holds; names sorted, times from the files
  --level 0-9          Deflate level (default 9); an entry that Deflate does not
                       shrink is stored
  --exclude PATTERN    leave out paths that match a shell pattern (*, ?, [...],
                       as fnmatch without flags; '*' also matches '/'); a
                       matching folder is left out whole; repeatable
  --junk-paths         store files by their own names only, without folders
  A symbolic link is stored as what it points to; one that leads outside the
  folder given is named in a warning: leave it out with --exclude NAME.

Stub
  --stub FILE          the stub, a PE32 or an ELF executable (default: the
                       Windows stub tsfx.exe, beside tsfx-build or, installed,
                       in ../share/tsfx from its folder)
  --linux              the default stub is the Linux console stub tsfx instead

Header strings (always written unless --no-header-strings)
  --folder TEXT        default unzip folder (at most 260 bytes)
  --message TEXT       start-up message (at most 513 bytes)
  --caption TEXT       caption (at most 64 bytes); sets SFXF_CUSTOM_CAPTION
  --info TEXT          text shown by -info (at most 511 bytes)
  --no-header-strings  write no header strings (headerOffset 0)
  The whole block (five texts, each with its NUL) is at most 1256 bytes.

Behaviour flags
  --auto               SFXF_AUTO: unzip at once and close
  --overwrite          SFXF_OVERWRITE: overwrite without asking, ticked at start
  --setup-title        SFXF_SETUP_TITLE: the dialog title is the caption or "Setup"
  --prompt yesno|okcancel
                       SFXF_PROMPT_CHOICE (and SFXF_PROMPT_OKCANCEL): the start-up
                       message asks a question
  --install-verb       SFXF_INSTALL_VERB: the program of --run is opened with the
                       verb "Install"
  --encrypted          SFXF_ENCRYPTED only: ask for the password before unzipping

After unzipping
  --run PROGRAM        SFXF_POST_COMMAND: the dialog offers to start PROGRAM, a
                       file of the package given by its name in the archive
                       (e.g. setup.exe or bin/setup.exe, ASCII, at most 256
                       bytes), in a box that starts ticked; after a completed
                       run, also with --auto, it is started by its full path
                       in the unzip folder, which becomes its working folder
  --run-args ARGS      the arguments PROGRAM is started with (at most 256 bytes)

Integrity
  --crc-after-headers  SFXF_CRC_AFTER_HEADERS: the stub checksum starts at the
                       section table, so the package can be signed afterwards;
                       the default for Windows stubs, never used for ELF stubs
  --no-crc-after-headers
                       checksum from offset 0 (a later change of the PE headers,
                       e.g. by signing, then breaks the package)
  --no-stub-crc        stubCrc 0: no stub checksum
  --no-end-check       endRecordOffset 0: no end-record check

Encryption (traditional ZIP encryption of every file entry; sets SFXF_ENCRYPTED)
  --password-file FILE the password is the first line of FILE
  --encrypt            ask for the password twice on the terminal (the console
                       on Windows), without echo
  --password TEXT      the password itself (others can see it; for scripts only)
  At most 254 bytes, the longest the stub's prompt accepts.

Disk sets
  --span SIZE --disk-dir DIR [--exe-volumes] [--disk-images]
                       write a disk set: DIR/disk1, DIR/disk2, ... each with the
                       files of one disk and a .windows-label "PKBACK# 001",
                       "PKBACK# 002", ... SIZE is the room on each disk: 720k,
                       1.2m, 1.44m or 2.88m for the free bytes of a formatted
                       floppy (730112, 1213952, 1457664, 2915328; files take
                       whole clusters), or bytes (suffix k or m for KiB or MiB).
                       NAME is PACKAGE's base name without its extension.
                       .ZIP volumes (default): every disk holds NAME.ZIP, the
                       archive from offset 0 of volume 1; disk 1 also holds the
                       package NAME.EXE (the stub and the header strings), and
                       both fit in SIZE.
                       --exe-volumes: every disk holds NAME.EXE; volume 1 is the
                       package with the archive after the header strings.
                       Nothing is written at PACKAGE itself. The extensions are
                       capitals, as the stub spells them when it replaces the
                       package's extension to open a volume.
                       Where a volume ends inside an entry, the next volume
                       is cut so that the stub, having skipped the entry, finds
                       the next record four bytes at a time.
  --disk-images        also write DIR/disk1.img, DIR/disk2.img, ...: formatted
                       FAT12 floppy images (with a floppy SIZE) holding each
                       disk's files under its volume label (needs mtools)
  --spanned            SFXF_SPANNED only, on a single-file package
  --exe-volumes        without --span: SFXF_EXE_VOLUMES only

Output
  -q, --quiet          print nothing but errors and warnings
  -v, --verbose        also print the record

--inspect PACKAGE prints the record, the flags by name, the header strings, the
file's layout and the entries, and checks the package as the stub does: exit 0
when every check passes, 1 when one fails.

--bare-stub STUB writes the stub's own entry point into its record in place and
every other field 0: a bare stub, which refuses to run with "This is an
incomplete self-extractor". The build does this to tsfx.exe and tsfx.

A package is also a ZIP archive: unzip, 7-Zip and Python's zipfile read it as it
is, signed or not.

Exit codes: 0 done; 1 an inspected package fails a check; 2 refused (the message
names the entry or option).
)";

namespace {

// Switches that do nothing but set one flag bit; ApplySwitch tries these first. --caption, --run
// and --prompt also set flags, but through ValueOptions, because they take a value.
constexpr struct {
  const char* name;
  uint32_t flag;
} FLAG_OPTIONS[] = {
    {"--auto", tsfx::SFXF_AUTO},
    {"--overwrite", tsfx::SFXF_OVERWRITE},
    {"--setup-title", tsfx::SFXF_SETUP_TITLE},
    {"--install-verb", tsfx::SFXF_INSTALL_VERB},
    {"--encrypted", tsfx::SFXF_ENCRYPTED},
    {"--spanned", tsfx::SFXF_SPANNED},
    {"--exe-volumes", tsfx::SFXF_EXE_VOLUMES},
};

int ParseLevel(const std::string& text) {
  // Exactly one character: "10" or "" is refused, and "7" gives 7.
  if (text.size() != 1 || text[0] < '0' || text[0] > '9')
    throw Refusal("--level: expected a digit from 0 to 9, got '" + text + "'");
  return text[0] - '0';
}

uint64_t ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string suffix = text.substr(digits);
  uint64_t unit = 1;
  if (suffix == "k" || suffix == "K") unit = 1024;
  else if (suffix == "m" || suffix == "M") unit = 1024 * 1024;
  else if (!suffix.empty()) digits = 0;
  // At most 10 digits keeps stoull far below its range, since 9999999999 fits easily in 64 bits.
  if (digits == 0 || digits > 10)
    throw Refusal("--span: expected a size such as 1457664 or 64k, or a floppy size (720k, 1.2m, 1.44m, 2.88m), got '" +
                  text + "'");
  const uint64_t size = std::stoull(text.substr(0, digits)) * unit;
  // "0k" is refused here, and so is "4096m", which is 4294967296, one byte over the limit.
  if (size == 0 || size > 0xFFFFFFFFu) throw Refusal("--span: the size must be from 1 byte to 4 GiB, got '" + text + "'");
  return size;
}

// The free bytes of a freshly formatted FAT12 floppy; for 2.88 MB the smaller count DOS
// leaves, so that a volume fits a disk formatted either way.
constexpr struct {
  const char* name;
  const char* alias;  // the size in KiB that the format is known by
  // The value stored in spanSize when this floppy is named.
  uint64_t room;
  DiskFormat format;
} FLOPPIES[] = {
    {"720k", "720k", 730112, {1024, 720}},
    {"1.2m", "1200k", 1213952, {512, 1200}},
    {"1.44m", "1440k", 1457664, {512, 1440}},
    {"2.88m", "2880k", 2915328, {1024, 2880}},
};

void SetSpan(BuildOptions& options, const std::string& text) {
  std::string lower = text;
  // Floppy names match in any case: "1.44M" and "1440K" both give 1457664 bytes of room.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& floppy : FLOPPIES) {
    if (lower == floppy.name || lower == floppy.alias) {
      options.spanSize = floppy.room;
      options.disk = floppy.format;
      return;
    }
  }
  // ParseSize gets the text as given, since it accepts either case of the suffix itself.
  options.spanSize = ParseSize(text);
  // Resets any floppy format from an earlier --span, so floppyKilobytes is 0 and CheckBuild
  // refuses --disk-images for a byte size.
  options.disk = DiskFormat{};
}

uint32_t ParsePrompt(const std::string& text) {
  if (text == "yesno") return tsfx::SFXF_PROMPT_CHOICE;
  // okcancel sets both bits; yesno sets only SFXF_PROMPT_CHOICE. A repeated --prompt ORs its bits
  // into those already set.
  if (text == "okcancel") return tsfx::SFXF_PROMPT_CHOICE | tsfx::SFXF_PROMPT_OKCANCEL;
  throw Refusal("--prompt: expected yesno or okcancel, got '" + text + "'");
}

void SetPassword(BuildOptions& options, PasswordSource source, const std::string& argument) {
  // Also refuses the same source twice, e.g. "--password a --password b".
  if (options.passwordSource != PasswordSource::NONE)
    throw Refusal("give only one of --password-file, --password and --encrypt");
  options.passwordSource = source;
  options.passwordArgument = argument;
}

using ValueHandler = std::function<void(BuildOptions&, const std::string&)>;

const std::map<std::string, ValueHandler>& ValueOptions() {
  // Built once, on the first call. A repeated option overwrites its earlier value, except
  // --exclude, which appends, and --prompt, which adds bits.
  static const std::map<std::string, ValueHandler> handlers = {
      {"-o", [](BuildOptions& o, const std::string& v) { o.output = v; }},
      {"--inspect", [](BuildOptions& o, const std::string& v) { o.inspectPath = v; }},
      {"--bare-stub", [](BuildOptions& o, const std::string& v) { o.bareStubPath = v; }},
      {"--stub", [](BuildOptions& o, const std::string& v) { o.stubPath = v; }},
      {"--zip", [](BuildOptions& o, const std::string& v) { o.zipPath = v; }},
      {"--folder", [](BuildOptions& o, const std::string& v) { o.texts.folder = v; }},
      {"--message", [](BuildOptions& o, const std::string& v) { o.texts.message = v; }},
      {"--caption",
       [](BuildOptions& o, const std::string& v) {
         o.texts.caption = v;
         // The flag is set even for an empty caption.
         o.flags |= tsfx::SFXF_CUSTOM_CAPTION;
       }},
      {"--info", [](BuildOptions& o, const std::string& v) { o.texts.info = v; }},
      {"--prompt", [](BuildOptions& o, const std::string& v) { o.flags |= ParsePrompt(v); }},
      {"--span", SetSpan},
      {"--disk-dir", [](BuildOptions& o, const std::string& v) { o.diskDir = v; }},
      {"--password-file", [](BuildOptions& o, const std::string& v) { SetPassword(o, PasswordSource::FILE, v); }},
      {"--password", [](BuildOptions& o, const std::string& v) { SetPassword(o, PasswordSource::TEXT, v); }},
      {"--level", [](BuildOptions& o, const std::string& v) { o.level = ParseLevel(v); }},
      {"--exclude", [](BuildOptions& o, const std::string& v) { o.excludes.push_back(v); }},
      // The program to start after unzipping.
      {"--run",
       [](BuildOptions& o, const std::string& v) {
         o.texts.program = v;
         // CheckBuild uses this flag both to allow --run-args and to refuse --run with
         // --no-header-strings.
         o.flags |= tsfx::SFXF_POST_COMMAND;
       }},
      {"--run-args", [](BuildOptions& o, const std::string& v) { o.texts.programArguments = v; }},
  };
  return handlers;
}

// Options without a value; false when the name is not one of them.
bool ApplySwitch(BuildOptions& options, const std::string& name) {
  // Returns true on the first match, so a name listed here is never looked for among the switches
  // below.
  for (const auto& entry : FLAG_OPTIONS) {
    if (name == entry.name) {
      options.flags |= entry.flag;
      return true;
    }
  }
  if (name == "--help" || name == "-h") options.help = true;
  else if (name == "--no-header-strings") options.headerStrings = false;
  else if (name == "--crc-after-headers") options.crcAfterHeaders = true;
  else if (name == "--no-crc-after-headers") options.crcAfterHeaders = false;
  else if (name == "--no-stub-crc") options.stubCrc = false;
  else if (name == "--no-end-check") options.endCheck = false;
  else if (name == "--encrypt") SetPassword(options, PasswordSource::PROMPT, "");
  else if (name == "--junk-paths") options.junkPaths = true;
  else if (name == "--disk-images") options.diskImages = true;
  else if (name == "--linux") options.linuxStub = true;
  else if (name == "--quiet" || name == "-q") options.verbosity = Verbosity::QUIET;
  else if (name == "--verbose" || name == "-v") options.verbosity = Verbosity::VERBOSE;
  else return false;
  return true;
}

bool HasText(const HeaderTexts& texts) {
  // The program and its arguments are left out here; CheckBuild covers them through
  // SFXF_POST_COMMAND.
  return !texts.folder.empty() || !texts.message.empty() || !texts.caption.empty() || !texts.info.empty();
}

// --inspect and --bare-stub each take one file and nothing else.
void CheckFileMode(const char* option, const BuildOptions& options, int argc) {
  // argc counts the program name: "tsfx-build --inspect P" has 3, and "--inspect=P" has 2. Any
  // further option raises the count, and a further path lands in paths.
  if (argc > 3 || !options.paths.empty()) throw Refusal(std::string(option) + " takes one file and no other option");
}

void CheckBuild(const BuildOptions& options) {
  if (options.output.empty()) throw Refusal("no package named: give -o PACKAGE");
  // Both given, or both empty, makes the two sides equal and is refused.
  if (options.zipPath.empty() == options.paths.empty())
    throw Refusal("give either --zip ARCHIVE or files and folders to archive, not both or neither");
  // The level is compared with its default, 9, so only a level other than the default counts as
  // given.
  if (!options.zipPath.empty() && (options.level != 9 || !options.excludes.empty() || options.junkPaths))
    throw Refusal("--level, --exclude and --junk-paths apply to files and folders, not to --zip input");
  // Exactly one of the two set is refused: "--span 64k" without --disk-dir gives true != false.
  if ((options.spanSize != 0) != !options.diskDir.empty()) throw Refusal("--span and --disk-dir go together");
  if (options.diskImages && options.disk.floppyKilobytes == 0)
    throw Refusal("--disk-images: give --span as a floppy size: 720k, 1.2m, 1.44m or 2.88m");
  // A caption or run program set to an empty text still counts, through its flag.
  if (!options.headerStrings &&
      (HasText(options.texts) || (options.flags & (tsfx::SFXF_CUSTOM_CAPTION | tsfx::SFXF_POST_COMMAND))))
    throw Refusal("--no-header-strings cannot go with --folder, --run, --message, --caption or --info");
  if (!options.texts.programArguments.empty() && !(options.flags & tsfx::SFXF_POST_COMMAND))
    throw Refusal("--run-args needs --run PROGRAM");
}

}  // namespace

BuildOptions ParseCommandLine(int argc, char** argv) {
  BuildOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // An empty argument, one without a leading '-', or "-" alone is a path.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      options.paths.push_back(argument);
      continue;
    }
    if (argument == "--") {
      // Everything after "--" is a path, so a file named "-x" can be given.
      optionsEnded = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    // Only long options split at '=': "--level=5" gives name "--level" and value "5", and
    // "--folder=" gives an empty value. "-o=x" stays whole and is refused as unknown.
    if (size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    if (auto handler = ValueOptions().find(name); handler != ValueOptions().end()) {
      if (!value) {
        if (i + 1 >= argc) throw Refusal(name + ": a value is missing");
        // The next argument is taken as the value even when it starts with '-': "-o --auto" names
        // the package "--auto".
        value = argv[++i];
      }
      handler->second(options, *value);
    } else if (value || !ApplySwitch(options, name)) {
      throw Refusal("unknown option '" + argument + "' (see tsfx-build --help)");
    }
  }
  // With help no checks run, so help is printed even for an incomplete command; unknown options
  // were already refused in the loop.
  if (options.help) return options;
  // --inspect takes precedence over --bare-stub; CheckBuild runs only when neither was given.
  if (!options.inspectPath.empty()) CheckFileMode("--inspect", options, argc);
  else if (!options.bareStubPath.empty()) CheckFileMode("--bare-stub", options, argc);
  else CheckBuild(options);
  return options;
}

}  // namespace builder
