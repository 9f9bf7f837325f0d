/*
 * Implements the string list. Each edit checks its index with CheckIndex, changes the vector and
 * only then tells the observer, if one is set. Add is Insert at Count, and SetText and Assign are
 * Clear followed by one Add per item, so an observer sees a clear and then one insert for each new
 * item.
 */
#include "platform/tstrings.h"

#include "platform/files.h"
#include "platform/strings.h"

namespace {
// The size test skips both UpperCase conversions for texts of different length.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}
} // namespace

TStrings& TStrings::operator=(const TStrings& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

// For reading, changing or deleting, limit is Count; for Insert it is Count + 1 so an item can go
// at the end. With 3 items, Insert accepts 0..3 and Put accepts 0..2.
void TStrings::CheckIndex(int index, int limit) const
{
    if (index < 0 || index >= limit)
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStrings::Strings(int index) const
{
    CheckIndex(index, Count());
    return items_[static_cast<size_t>(index)];
}

void TStrings::Put(int index, const std::string& text)
{
    CheckIndex(index, Count());
    items_[static_cast<size_t>(index)] = text;
    if (observer_)
        observer_->StringChanged(index);
}

int TStrings::Add(const std::string& text)
{
    int index = Count();
    Insert(index, text);
    return index;
}

void TStrings::Insert(int index, const std::string& text)
{
    CheckIndex(index, Count() + 1);
    items_.insert(items_.begin() + index, text);
    if (observer_)
        observer_->StringInserted(index);
}

void TStrings::Delete(int index)
{
    CheckIndex(index, Count());
    items_.erase(items_.begin() + index);
    if (observer_)
        observer_->StringDeleted(index);
}

void TStrings::Clear()
{
    items_.clear();
    if (observer_)
        observer_->StringsCleared();
}

int TStrings::IndexOf(const std::string& text) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (caseSensitive_ ? items_[i] == text : SameText(items_[i], text))
            return static_cast<int>(i);
    return -1;
}

// Every item, the last one too, gets CR LF: {"a", "b"} gives "a\r\nb\r\n", and an empty list gives
// "".
std::string TStrings::Text() const
{
    std::string text;
    for (const auto& item : items_)
        text += item + "\r\n";
    return text;
}

void TStrings::SetText(const std::string& text)
{
    Clear();
    for (const auto& line : SplitLines(text))
        Add(line);
}

void TStrings::Assign(const TStrings& other)
{
    // Clear would empty the source too when both are the same list, so the items are taken first.
    std::vector<std::string> copy = other.items_;   // other may be this list
    Clear();
    for (const auto& item : copy)
        Add(item);
}

void TStrings::AddStrings(const TStrings& other)
{
    // Adding to this list while walking its own vector would grow it mid-loop; with the copy,
    // AddStrings(*this) adds each item once and doubles the list.
    std::vector<std::string> copy = other.items_;
    for (const auto& item : copy)
        Add(item);
}

void TStrings::LoadFromFile(const std::string& path)
{
    SetText(ReadFileText(MatchPathNoCase(path)));
}
