// Commands of older code: plain functions reading process-wide arguments, and fixed-buffer text helpers.
#pragma once

using xcommand_t = void (*)();

// Stores the function under the name (a later call replaces it) and registers the name unless a
// command already holds it, in which case that command stays in force.
void Cmd_AddCommand(const char* name, xcommand_t function);
// Forgets the function and removes the name from the command map, whatever command holds it.
void Cmd_RemoveCommand(const char* name);

// The arguments of the line executed last.
int Cmd_ArgCount();
// A copy valid until the same index is asked for again; the empty text outside 0..count-1 or from 100 on.
const char* Cmd_Argument(int index);
// Argument 1 (2 with skipFirst) with "$N$" and "$Nt$" replaced by later arguments and "$$" by "$"; at most 1023 bytes.
const char* Cmd_ArgsWithSubstitution(bool skipFirst);
// The text as one piece of command text, quoted and escaped when needed; valid for four more calls.
const char* Cmd_QuoteString(const char* text);
// "usage: <argument 0> <syntax>", straight to the command output.
void Cmd_PrintUsage(const char* syntax);
// Keep and put back the current arguments around code that tokenizes another text into them.
void Cmd_SaveArgs();
void Cmd_RestoreArgs();

// Appends ".cfg" to a name (in a 64-byte buffer) whose last path component has no extension.
void Com_DefaultCfgExtension(char* name);
