// Shader expressions: infix text compiled to the fixed postfix form, its evaluation, and "shaderexp".
#include "renderer/assets/shade/tr_shader.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/LegacyCommands.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "framework/Parse.h"

namespace {

// Turns infix text into postfix operations and evaluates them on a small float stack, with these
// opcodes as the shared vocabulary. R_ParseExpression reads one line or one comma-separated
// argument, marks sign minuses and reorders the entries by precedence. R_EvalExpression later runs
// the result, taking variable operands from the global expressionInputs and table samples from
// shaderScripts. The enum order matters: operators run from OP_LAND to OP_GT and operands from
// OP_NUM up to just before OP_TABLE, and both groups are tested as ranges.
enum : int {
    OP_BAD, OP_LAND, OP_LOR, OP_GE, OP_LE, OP_LEQ, OP_LNE, OP_ADD, OP_SUB, OP_DIV, OP_MOD, OP_MUL, OP_NEG, OP_LT,
    OP_GT, OP_LPAREN, OP_RPAREN, OP_LBRACKET, OP_RBRACKET, OP_NUM, OP_TIME, OP_PARM0, OP_PARM11 = OP_PARM0 + 11,
    OP_GLOBAL0, OP_GLOBAL7 = OP_GLOBAL0 + 7, OP_FRAGMENTSHADERS, OP_FRAMEBUFFEROBJECTS, OP_SOUND, OP_DISTANCE,
    OP_TABLE, OP_COUNT
};

// Indexed by opcode, so it must keep the order of the enum above. The parser searches it to turn a
// word into an opcode, and evaluation warnings print from it. Note that OP_LE is "<=" while OP_LEQ
// is "==".
const char* const opWords[OP_COUNT] = {"bad", "&&", "||", ">=", "<=", "==", "!=", "+", "-", "/", "%", "*", "neg", "<",
    ">", "(", ")", "[", "]", "c", "time", "parm0", "parm1", "parm2", "parm3", "parm4", "parm5", "parm6", "parm7",
    "parm8", "parm9", "parm10", "parm11", "global0", "global1", "global2", "global3", "global4", "global5", "global6",
    "global7", "fragmentShaders", "frameBufferObjects", "sound", "distance", "table"};

// A higher number binds tighter. A table lookup ranks above the sign, so "-t[x]" samples first and
// then negates, and the sign ranks above "*". Brackets and operands get 0, but the parser compares
// operators only.
int Precedence(int op) {
    switch (op) {
    case OP_LOR: return 1;
    case OP_LAND: return 2;
    case OP_LEQ: case OP_LNE: return 3;
    case OP_GE: case OP_LE: case OP_LT: case OP_GT: return 4;
    case OP_ADD: case OP_SUB: return 5;
    case OP_DIV: case OP_MOD: case OP_MUL: return 6;
    case OP_NEG: return 7;
    case OP_TABLE: return 8;
    default: return 0;
    }
}

bool IsOperand(int op) { return op >= OP_NUM && op < OP_TABLE; }
// OP_TABLE sits after the operands in the enum, outside the operator range, so it has to be named
// separately.
bool IsOperator(int op) { return (op >= OP_LAND && op <= OP_GT) || op == OP_TABLE; }
bool IsUnary(int op) { return op == OP_NEG || op == OP_TABLE; }

// Reads one token of the current line into out; false at the end of the line (or text).
bool NextToken(const char** text, std::string& out) {
    const char* p = *text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') p++;
        // Comments and blanks can alternate, so the loop runs until neither moves the cursor. A
        // "//" comment stops on the newline, which then ends the line below, while a block comment
        // may carry the reading on into a later line.
        const char* after = R_SkipComment(p);
        if (after == p) break;
        p = after;
    }
    // The newline is consumed, so the next read starts on the following line. At the end of the
    // text the cursor stays on the terminator, and further calls keep returning false.
    if (!*p || *p == '\n') {
        *text = *p ? p + 1 : p;
        return false;
    }
    const char* start = p;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // Quotes are dropped from the token. An unclosed string stops at the end of the line, and an
    // empty pair yields an empty token.
    if (*p == '"') {
        p++;
        while (*p && *p != '"' && *p != '\n') p++;
        out.assign(start + 1, p);
        if (*p == '"') p++;
        *text = p;
        return true;
    }
    // No sign is read here: "-2" gives "-" and "2", and the parser decides later whether the minus
    // is a sign. A second dot ends the number, so "1.2.3" splits into "1.2" and ".3".
    if (digit(*p) || (*p == '.' && digit(p[1]))) {
        bool dot = false;
        while (digit(*p) || (*p == '.' && !dot)) {
            if (*p == '.') dot = true;
            p++;
        }
        // An exponent counts only when a digit follows it, directly or after a sign. "1e-3" is one
        // token, while "2e" becomes "2" and "e".
        if ((*p == 'e' || *p == 'E') && (digit(p[1]) || ((p[1] == '+' || p[1] == '-') && digit(p[2])))) {
            p += 2;
            while (digit(*p)) p++;
        }
    } else if (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') {
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') p++;
    } else {
        static const char* const pairs[] = {"&&", "||", "<=", ">=", "==", "!="};
        p++;
        // One character is the default token, and a listed pair extends it to two. Without this
        // "<=" would arrive as "<" and "=".
        for (const char* pair : pairs) {
            if (start[0] == pair[0] && start[1] == pair[1]) p = start + 2;
        }
    }
    out.assign(start, p);
    *text = p;
    return true;
}

// Converting a float outside the int range is undefined behaviour, so both ends are clamped first.
// 2147483520 is the largest float below 2^31.
int SafeInt(float v) {
    if (!std::isfinite(v)) return 0;
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Remainder in 0..n-1 for n > 0, whatever the sign of value.
int Wrap(int value, int n) {
    // The C++ "%" takes the sign of the dividend: -1 % 4 is -1, which becomes 3 after adding n.
    int r = value % n;
    return r < 0 ? r + n : r;
}

// The integer part of a finite value; infinities and NaN count as 0. Kept in double: the integer parts of
// floats reach far beyond int.
double IntegerPart(float v) {
    return std::isfinite(v) ? std::trunc(static_cast<double>(v)) : 0.0;
}

// "%" on the integer parts with the sign of the dividend, in double, where fmod is exact and no operand
// overflows.
float Remainder(float a, float b) {
    double ia = IntegerPart(a), ib = IntegerPart(b);
    // A divisor whose integer part is 0 leaves the dividend's integer part: 7.9 % 0.5 gives 7.
    if (ib == 0.0) return static_cast<float>(ia);
    if (ib == -1.0) return 0.0f;
    return static_cast<float>(std::fmod(ia, ib));
}

// Samples the table so that v from 0 to 1 covers it once. With 4 values, v = 0.375 gives x = 1.5,
// halfway between entries 1 and 2. At v = 0.875, x is 3.5: a wrapping table blends entry 3 with
// entry 0, a clamped one stays on entry 3. The table needs at least one value, since n is a
// divisor and n - 1 an index.
float TableLookup(const shaderTable_t& table, float v) {
    int n = table.numValues;
    float x = std::isfinite(v) ? static_cast<float>(n) * v : 0.0f;
    // A finite v can still overflow to infinity when multiplied by n.
    if (!std::isfinite(x)) x = 0.0f;
    // floor rather than truncation keeps the fraction in 0 to 1 for negative input: x = -0.5 gives
    // whole = -1 and fraction = 0.5.
    float whole = std::floor(x);
    float fraction = x - whole;
    int i = SafeInt(whole);
    int j = i == 2147483520 ? i : i + 1;
    if (table.clamp) {
        i = i < 0 ? 0 : i >= n ? n - 1 : i;
        j = j < 0 ? 0 : j >= n ? n - 1 : j;
    } else {
        i = Wrap(i, n);
        j = Wrap(j, n);
    }
    if (table.snap) return table.values[i];
    return table.values[i] + (table.values[j] - table.values[i]) * fraction;
}

} // namespace

const char* R_SkipComment(const char* p) {
    if (p[0] == '/' && p[1] == '/') {
        while (*p && *p != '\n') p++;
    } else if (p[0] == '/' && p[1] == '*') {
        const char* end = std::strstr(p + 2, "*/");
        p = end ? end + 2 : p + std::strlen(p);
    }
    return p;
}

// Zero-initialised, so before it is first filled the time is 0, there is no entity or light, and
// the shader name is null.
expressionInputs_t expressionInputs;

void R_ParseExpression(const char** text, expression_t& exp) {
    // Cleared first and set again only at the end, so each early return leaves an empty
    // expression, which evaluates to the caller's default.
    exp.numOps = 0;
    // Room for the closing ")" and the two-entry expansions of "[" and "]" past the 32-entry check.
    expOperation_t infix[MAX_EXPRESSION_OPS + 3];
    int count = 0;
    // The whole expression is wrapped in one pair of parentheses; the closing one, added after the
    // loop, flushes the remaining operators from the stack.
    infix[count++] = {OP_LPAREN, 0.0f};
    std::string token;
    while (NextToken(text, token)) {
        if (token == ",") break;
        // The opening parenthesis already counts as one entry, so at most 31 further one-entry
        // tokens fit.
        if (count >= MAX_EXPRESSION_OPS) {
            Log::Warn("too many arithmetic expression operations in shader '%s'", shader.name);
            SkipRestOfLine(text);
            return;
        }
        unsigned char first = static_cast<unsigned char>(token[0]);
        if (std::isdigit(first) || (first == '.' && token.size() > 1 && std::isdigit(static_cast<unsigned char>(token[1])))) {
            infix[count++] = {OP_NUM, static_cast<float>(std::atof(token.c_str()))};
            continue;
        }
        // Tables are looked up before the built-in words, so a table that shares a name with one
        // of them wins. The entry stores the table's index, not its pointer.
        if (const shaderTable_t* table = R_FindShaderTable(token.c_str())) {
            infix[count++] = {OP_TABLE, static_cast<float>(table->index)};
            continue;
        }
        int op = OP_BAD;
        for (int i = 1; i < OP_COUNT; i++) {
            if (!Br_stricmp(opWords[i], token.c_str())) {
                op = i;
                break;
            }
        }
        // The literal word "table" is refused because it carries no index. An unknown token is
        // skipped with a warning and parsing goes on.
        if (op == OP_BAD || op == OP_TABLE) {
            Log::Warn("unknown token '%s' for arithmetic expression in shader '%s'", token, shader.name);
            continue;
        }
        // A bracket also opens a parenthesis, which groups the index. "t[time + 1]" becomes t [ (
        // time + 1 ) ], and since the conversion ignores the brackets themselves, the output is
        // time 1 + t.
        if (op == OP_LBRACKET) {
            infix[count++] = {OP_LBRACKET, 0.0f};
            infix[count++] = {OP_LPAREN, 0.0f};
        } else if (op == OP_RBRACKET) {
            infix[count++] = {OP_RPAREN, 0.0f};
            infix[count++] = {OP_RBRACKET, 0.0f};
        } else {
            infix[count++] = {op, op == OP_NUM ? static_cast<float>(std::atof(token.c_str())) : 0.0f};
        }
    }
    infix[count++] = {OP_RPAREN, 0.0f};

    // A "-" that follows no value is a sign; "]" closes a value like ")".
    for (int i = 1; i < count; i++) {
        int before = infix[i - 1].type;
        if (infix[i].type == OP_SUB && before != OP_RPAREN && before != OP_RBRACKET && !IsOperand(before)) {
            infix[i].type = OP_NEG;
        }
    }

    expOperation_t stack[MAX_EXPRESSION_OPS + 3];
    int depth = 0;
    int out = 0;
    auto emit = [&](const expOperation_t& op) {
        if (out < MAX_EXPRESSION_OPS) exp.ops[out++] = op;
    };
    for (int i = 0; i < count; i++) {
        const expOperation_t& op = infix[i];
        if (IsOperand(op.type)) {
            emit(op);
        } else if (IsOperator(op.type)) {
            // A prefix operator has no operand on the output yet, so it takes nothing off the stack.
            if (!IsUnary(op.type)) {
                // Popping on equal precedence makes operators group from the left: "8 - 3 - 2"
                // becomes 8 3 - 2 -, which is 3. For "1 + 2 * 3" the "+" stays on the stack until
                // after the product, giving 1 2 3 * +.
                while (depth > 0 && IsOperator(stack[depth - 1].type) &&
                       Precedence(stack[depth - 1].type) >= Precedence(op.type)) {
                    emit(stack[--depth]);
                }
            }
            stack[depth++] = op;
        } else if (op.type == OP_LPAREN) {
            stack[depth++] = op;
        } else if (op.type == OP_RPAREN) {
            while (depth > 0 && stack[depth - 1].type != OP_LPAREN) emit(stack[--depth]);
            // An extra ")" closes the outer pair early, so a later ")" finds the stack empty. In
            // "a)" it is the one appended after the loop.
            if (depth == 0) {
                Log::Warn("invalid infix expression in shader '%s'", shader.name);
                exp.numOps = 0;
                return;
            }
            depth--;
        }
    }
    exp.numOps = out;
}

float R_ExpressionOperandValue(const expOperation_t& op) {
    const expressionInputs_t& in = expressionInputs;
    switch (op.type) {
    case OP_NUM: return op.value;
    case OP_TIME: return in.time;
    case OP_PARM0:
    case OP_PARM0 + 1:
    case OP_PARM0 + 2:
        if (in.inLightPass) return in.lightColor[op.type - OP_PARM0];
        // Entity colour bytes are scaled to 0 to 1, so 255 gives 1.0. Without an entity the colour
        // is white.
        return in.hasEntity ? in.entityRGBA[op.type - OP_PARM0] / 255.0f : 1.0f;
    case OP_PARM0 + 3:
        if (in.inLightPass) return 1.0f;
        return in.hasEntity ? in.entityRGBA[3] / 255.0f : 1.0f;
    // Negated so that "time + parm4" counts from the entity's shader time: at time 12 with a
    // shader time of 10 it gives 2.
    case OP_PARM0 + 4: return in.hasEntity ? -in.entityShaderTime : 0.0f;
    case OP_SOUND: return 0.5f;
    case OP_DISTANCE: return 0.0f;
    default:
        // Covers parm5 to parm11, the globals and the two capability words, which all read as 1.
        if ((op.type > OP_PARM0 + 4 && op.type <= OP_FRAMEBUFFEROBJECTS)) return 1.0f;
        return 0.0f;
    }
}

float R_EvalExpression(const expression_t& exp, float defaultValue) {
    if (exp.numOps <= 0) return defaultValue;
    // Each operation pushes at most one value and the loop stops at MAX_EXPRESSION_OPS, so the
    // stack can't overflow.
    float stack[MAX_EXPRESSION_OPS];
    int depth = 0;
    const char* name = expressionInputs.shaderName ? expressionInputs.shaderName : "";
    for (int i = 0; i < exp.numOps && i < MAX_EXPRESSION_OPS; i++) {
        const expOperation_t& op = exp.ops[i];
        if (op.type == OP_BAD) return defaultValue;
        if (IsOperand(op.type)) {
            stack[depth++] = R_ExpressionOperandValue(op);
            continue;
        }
        if (op.type == OP_NEG || op.type == OP_TABLE) {
            if (depth < 1) {
                Log::Warn(op.type == OP_NEG ? "shader %s has numOps < 1 for unary - operator"
                                            : "shader %s has numOps < 1 for table operator", name);
                return defaultValue;
            }
            if (op.type == OP_NEG) {
                stack[depth - 1] = -stack[depth - 1];
            } else {
                int index = static_cast<int>(op.value);
                // The index was stored at parse time, so it is checked against the current table
                // count before use.
                if (index < 0 || index >= shaderScripts.numTables) return defaultValue;
                stack[depth - 1] = TableLookup(*shaderScripts.tables[index], stack[depth - 1]);
            }
            continue;
        }
        if (!IsOperator(op.type)) return defaultValue;
        if (depth < 2) {
            Log::Warn("shader %s has numOps < 2 for binary operator %s", name, opWords[op.type]);
            return defaultValue;
        }
        // The left operand was pushed first and lies deeper, which matters for "-", "/", "%" and
        // the comparisons.
        float a = stack[depth - 2];
        float b = stack[depth - 1];
        float r = 0.0f;
        switch (op.type) {
        case OP_ADD: r = a + b; break;
        case OP_SUB: r = a - b; break;
        case OP_MUL: r = a * b; break;
        // Dividing by zero returns the dividend, so 5 / 0 is 5.
        case OP_DIV: r = b == 0.0f ? a : a / b; break;
        case OP_MOD: r = Remainder(a, b); break;
        case OP_LAND: r = (a != 0.0f && b != 0.0f) ? 1.0f : 0.0f; break;
        case OP_LOR: r = (a != 0.0f || b != 0.0f) ? 1.0f : 0.0f; break;
        case OP_GE: r = a >= b; break;
        case OP_LE: r = a <= b; break;
        case OP_LEQ: r = a == b; break;
        case OP_LNE: r = a != b; break;
        case OP_LT: r = a < b; break;
        case OP_GT: r = a > b; break;
        default: break;
        }
        depth--;
        stack[depth - 1] = r;
    }
    if (depth < 1) return defaultValue;
    // The result is the bottom entry; leftover values above it are ignored, so "1 2" gives 1. A
    // non-finite result becomes 0, not defaultValue.
    return std::isfinite(stack[0]) ? stack[0] : 0.0f;
}

// Joins the arguments back into one line, then parses and evaluates it with whatever
// expressionInputs holds at that moment. An expression that fails to parse prints 0 ops and a
// result of 0.
void R_ShaderExp_f() {
    std::string text;
    for (int i = 1; i < Cmd_ArgCount(); i++) {
        if (i > 1) text += ' ';
        text += Cmd_Argument(i);
    }
    expression_t exp = {};
    const char* cursor = text.c_str();
    R_ParseExpression(&cursor, exp);
    Log::PrintCommandOutput(Str::Sprintf("%i total ops", exp.numOps));
    Log::PrintCommandOutput(Str::Sprintf("%f result", R_EvalExpression(exp, 0.0f)));
}
