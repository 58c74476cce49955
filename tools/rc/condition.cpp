/*
 * Evaluates an #if condition by recursive descent, working out the value while it reads. Parse
 * enters at Ternary, which calls Binary from the loosest operator level down to Unary, and a
 * parenthesis leads back to Ternary. All of them advance the shared index i_, so each routine
 * leaves it just past what it has read. Errors carry the location given for the whole condition.
 */
#include "condition.h"

#include <string>
#include <utility>

namespace rc {

namespace {

// #if arithmetic over tokens whose names are already replaced by numbers.
class ConditionParser {
public:
    ConditionParser(const std::vector<Token> &toks, Location at) : toks_(toks), at_(std::move(at)) {}

    long long Parse() {
        long long v = Ternary();
        // Leftover tokens mean the condition was malformed, as in 1 2, where parsing stops after
        // the 1.
        if (i_ != toks_.size()) Fail();
        return v;
    }

private:
    [[noreturn]] void Fail() { throw Error(at_, "bad expression in #if"); }
    bool Accept(const char *p) {
        if (i_ < toks_.size() && toks_[i_].Is(p)) {
            ++i_;
            return true;
        }
        return false;
    }
    long long Ternary() {
        long long c = Binary(0);
        if (!Accept("?")) return c;
        // Both arms are read whichever one is chosen, so that i_ ends past the whole expression.
        // Recursing for the last arm makes a ? b : c ? d : e group to the right.
        long long a = Ternary();
        if (!Accept(":")) Fail();
        long long b = Ternary();
        return c ? a : b;
    }
    // Binary operators by rising precedence.
    long long Binary(int level) {
        static const std::vector<std::vector<std::string>> kLevels = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        if (level == static_cast<int>(kLevels.size())) return Unary();
        long long a = Binary(level + 1);
        for (;;) {
            const std::string *op = nullptr;
            if (i_ < toks_.size() && toks_[i_].kind == TokenKind::Punct)
                for (const std::string &o : kLevels[static_cast<size_t>(level)])
                    if (toks_[i_].text == o) op = &o;
            if (!op) return a;
            ++i_;
            long long b = Binary(level + 1);
            const std::string &o = *op;
            if ((o == "/" || o == "%") && b == 0) throw Error(at_, "division by zero in #if");
            if (o == "||") a = a || b;
            else if (o == "&&") a = a && b;
            else if (o == "|") a |= b;
            else if (o == "^") a ^= b;
            else if (o == "&") a &= b;
            else if (o == "==") a = a == b;
            else if (o == "!=") a = a != b;
            else if (o == "<") a = a < b;
            else if (o == ">") a = a > b;
            else if (o == "<=") a = a <= b;
            else if (o == ">=") a = a >= b;
            else if (o == "<<") a = static_cast<long long>(static_cast<unsigned long long>(a) << (b & 63));
            else if (o == ">>") a >>= (b & 63);
            else if (o == "+") a += b;
            else if (o == "-") a -= b;
            else if (o == "*") a *= b;
            else if (o == "/") a /= b;
            else a %= b;
        }
    }
    long long Unary() {
        if (Accept("!")) return !Unary();
        if (Accept("~")) return ~Unary();
        if (Accept("-")) return -Unary();
        if (Accept("+")) return Unary();
        if (Accept("(")) {
            long long v = Ternary();
            if (!Accept(")")) Fail();
            return v;
        }
        if (i_ < toks_.size() && toks_[i_].kind == TokenKind::Number) return toks_[i_++].value;
        // Also reached when the tokens run out, so an empty condition is an error.
        Fail();
    }

    // A reference, so the caller's tokens must outlive the parser.
    const std::vector<Token> &toks_;
    Location at_;
    size_t i_ = 0;
};

}  // namespace

long long EvaluateCondition(const std::vector<Token> &toks, const Location &at) {
    return ConditionParser(toks, at).Parse();
}

}  // namespace rc
