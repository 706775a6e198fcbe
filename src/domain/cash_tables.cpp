#include "domain/cash_tables.h"

#include <cstddef>

namespace domain {
namespace {

// Assigns the 26 fields in declaration order, which is the table order.
class TableReader {
  public:
    explicit TableReader(const CountTbl26& table) : table_(table) {}

    void operator()(const char*, int64_t& field, json::FieldOption = json::Always) {
        field = table_[next_++];
    }

  private:
    const CountTbl26& table_;
    std::size_t next_ = 0;
};

}  // namespace

MoneyList NewMoneyList(const CountTbl26& before) {
    MoneyList list;
    TableReader reader(before);
    list.Fields(reader);
    return list;
}

}  // namespace domain
