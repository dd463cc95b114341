// The user's interface language, from the "language" cvar or the locale environment.
#pragma once

// Parts of a locale name such as de_DE.UTF-8; each is null or allocated with malloc and freed by the caller.
struct localeParts_t {
    char* language = nullptr;
    char* country = nullptr;
    char* variant = nullptr;
};

// True when the text starts with a language code; otherwise nothing is filled or left allocated.
bool Com_ParseLocale(const char* text, localeParts_t* parts);
// Com_ParseLocale of the variable's value; false when it is not set.
bool Com_ParseLocaleFromEnv(const char* variable, localeParts_t* parts);
// With "language" empty: sets it from LC_ALL, LC_MESSAGES, LANG or LANGUAGE, else to "en".
void Com_DetectLanguage();
