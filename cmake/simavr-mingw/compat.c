/*
 * Cuts the next field off a string in place; adjacent delimiters give an empty field, unlike
 * strtok.
 */
#include <string.h>

char* strsep(char** string, const char* delimiters) {
    char* token = *string;
    if (token == NULL) return NULL;
    char* end = token + strcspn(token, delimiters);
    if (*end == '\0') {
        *string = NULL;
    } else {
        *end = '\0';
        *string = end + 1;
    }
    return token;
}
