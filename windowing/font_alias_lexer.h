#pragma once

// The word lexer of alias files ("fonts.ali"), shared by the server's reader and the tool that
// prepares font directories. The input is the whole file in memory.

#include <cstddef>

struct FontAliasInput {
    const char* data;
    std::size_t size;
    std::size_t position;
    char word[1024];  // the last word, ended by a zero byte
    std::size_t wordLength;
};

// Results of FontFileAliasToken.
constexpr int AliasWord = 0;
constexpr int AliasEndOfLine = 1;
constexpr int AliasEndOfFile = 2;
constexpr int AliasNoMemory = 3;  // kept for the interface; the word buffer is fixed
constexpr int AliasWordTooLong = 4;

// Character classes of FontFileAliasChar.
constexpr int AliasClassOrdinary = 0;
constexpr int AliasClassBlank = 1;
constexpr int AliasClassNewline = 2;
constexpr int AliasClassComment = 3;
constexpr int AliasClassQuote = 4;
constexpr int AliasClassEnd = 5;

// The next character and its class; a backslash makes the character after it ordinary.
inline int FontFileAliasChar(FontAliasInput* input, char* character)
{
    if (input->position >= input->size)
        return AliasClassEnd;
    char c = input->data[input->position++];
    if (c == '\\') {
        if (input->position >= input->size)
            return AliasClassEnd;
        *character = input->data[input->position++];
        return AliasClassOrdinary;
    }
    *character = c;
    switch (c) {
    case ' ':
    case '\t':
        return AliasClassBlank;
    case '\n':
        return AliasClassNewline;
    case '!':
        return AliasClassComment;
    case '"':
        return AliasClassQuote;
    default:
        return AliasClassOrdinary;
    }
}

inline int FontFileAliasToken(FontAliasInput* input)
{
    enum { Begin, Word, Quoted, Comment } state = Begin;
    input->wordLength = 0;
    input->word[0] = '\0';
    auto append = [input](char c) {
        if (input->wordLength + 1 >= sizeof input->word)
            return false;
        input->word[input->wordLength++] = c;
        input->word[input->wordLength] = '\0';
        return true;
    };
    for (;;) {
        const std::size_t before = input->position;
        char c = 0;
        const int kind = FontFileAliasChar(input, &c);
        switch (kind) {
        case AliasClassQuote:
            if (state == Begin || state == Word)
                state = Quoted;
            else if (state == Quoted)
                state = Word;
            break;
        case AliasClassBlank:
            if (state == Word)
                return AliasWord;
            if (state == Quoted && !append(c))
                return AliasWordTooLong;
            break;
        case AliasClassOrdinary:
            if (state == Comment)
                break;
            if (!append(c))
                return AliasWordTooLong;
            if (state == Begin)
                state = Word;
            break;
        case AliasClassComment:
            if (state == Begin)
                state = Comment;
            else if (state != Comment && !append(c))
                return AliasWordTooLong;
            break;
        default:  // end of line or of file
            if (state == Word || state == Quoted) {
                input->position = before;  // put it back
                return AliasWord;
            }
            return kind == AliasClassNewline ? AliasEndOfLine : AliasEndOfFile;
        }
    }
}
