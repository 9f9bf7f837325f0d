// The station's string list: an ordered list of texts with the form library's rules
// (case-insensitive search by default, "List index out of bounds (n)" for a bad index).
// Controls keep their items in one and follow every change.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/object.h"

class EStringListError : public std::out_of_range {
public:
    explicit EStringListError(const std::string& message) : std::out_of_range(message) {}
};

class TStrings : public TObject {
public:
    // Told about every change after it was made (controls that show the list).
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void StringInserted(int index) = 0;
        virtual void StringDeleted(int index) = 0;
        virtual void StringChanged(int index) = 0;
        virtual void StringsCleared() = 0;
    };

    TStrings() = default;
    TStrings(std::initializer_list<std::string> items) : items_(items) {}
    TStrings(const TStrings& other) : TObject(), items_(other.items_), caseSensitive_(other.caseSensitive_) {}
    TStrings& operator=(const TStrings& other);

    int Count() const { return static_cast<int>(items_.size()); }
    // The item at index; EStringListError outside 0..Count-1.
    const std::string& Strings(int index) const;
    const std::string& operator[](int index) const { return Strings(index); }
    void Put(int index, const std::string& text);

    int Add(const std::string& text);
    void Insert(int index, const std::string& text);   // index 0..Count
    void Delete(int index);
    void Clear();
    // Index of the first item equal to text (ignoring ASCII case unless CaseSensitive), or -1.
    int IndexOf(const std::string& text) const;
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value) { caseSensitive_ = value; }

    // All items, each followed by CR LF; setting it splits the text into lines.
    std::string Text() const;
    void SetText(const std::string& text);
    void Assign(const TStrings& other);
    void AddStrings(const TStrings& other);
    // Replaces the items with the lines of the file, its name looked up without regard to
    // letter case; EFOpenError when it cannot be opened, EReadError when it cannot be read.
    void LoadFromFile(const std::string& path);

    const std::vector<std::string>& Items() const { return items_; }

    // The control that shows the list (one at most); nullptr to detach.
    void SetObserver(Observer* observer) { observer_ = observer; }
    // Changes the items without telling the observer (the control took them from its window).
    void SetItemsQuietly(std::vector<std::string> items) { items_ = std::move(items); }

private:
    void CheckIndex(int index, int limit) const;

    std::vector<std::string> items_;
    bool caseSensitive_ = false;
    Observer* observer_ = nullptr;
};

using TStringList = TStrings;
