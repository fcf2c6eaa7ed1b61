#pragma once

// The German texts of the status field for every way a load or a write pass ends, in one
// table, so that the window and the command-line writer say the same. UTF-8.

#include <string>
#include <string_view>

#include "flash_writer.h"
#include "hex_image.h"

// The status while a run is under way, from its start until its load or pass ends.
inline constexpr char kStatusRunning[] = " ";

// A pass on the virtual board that ran, but whose flash the board could not keep for its next
// start.
inline constexpr char kStatusNotStored[] = "nicht gespeichert";

// Loaded leaves kStatusRunning standing: the pass follows.
std::string_view StatusText(HexImage::LoadOutcome outcome);
std::string_view StatusText(WriteOutcome outcome);
// Reload's pass: a written image whose word 0 held no RJMP to copy says so.
std::string_view ReloadStatusText(WriteOutcome outcome, bool entryJumpCopied);
// The window's status field after a pass: ReloadStatusText, and for a written pass the
// stalls it recovered from ("ok, 2 Auss.").
std::string WindowStatusText(const WriteResult& result, bool entryJumpCopied);
// "1 Aussetzer", "2 Aussetzer".
std::string StallsText(int count);
// "1 Seite", "5 Seiten".
std::string PagesText(int count);
// What the chip holds after a pass that ended early: "der Chip ist unverändert." before
// Chip Erase, else erased and holding the first pagesWritten pages of the program.
std::string ChipContentText(bool erased, int pagesWritten);
// The status of a pass the user stopped: with the pages the chip now holds once erased.
std::string StoppedStatusText(bool erased, int pagesWritten, int pages);

// Where a pass that stopped early left the chip, the pages of the pass counted: "Das
// Schreiben ist nach 5 von 31 Seiten abgebrochen; der Chip ist gelöscht und hält ...".
std::string PassStoppedText(const WriteResult& result);

// The end of a written pass's last line: the stalls it recovered from, and whether the
// board's flash was read back and found to hold the image.
std::string WrittenText(const WriteResult& result);
// The priority the pass got, for the user: "Echtzeit (SCHED_RR 10), von RealtimeKit gewährt,
// mit kurzen Pausen zwischen den Bits".
std::string PriorityText(const SerialLine::PassPriority& priority);

// What a pass that ended in a timing fault must tell beyond its status text, what the chip
// holds included, with its figures in milliseconds written with decimalSeparator; for a
// flash that differs, where and how. Empty for every other outcome.
std::string ResultMessage(const WriteResult& result, std::string_view decimalSeparator);
