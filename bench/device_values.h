#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct CellValue
{
    std::string text; // UTF-8
    bool null = false;
};

// One synthetic device, drawn from its index alone so the ledger is the
// same at every run: a using unit of Guangzhou, a forklift or sightseeing
// car of the catalogue, dates that follow each other as they do in life.
struct SyntheticDevice
{
    int index = 0;
    int unit = 0;
    int owner = 0;
    int variety = 0;      // into the catalogue's varieties
    int registered = 0;   // days since the first date of the table
    int manufactured = 0;
    int inspected = 0;
};

// Fills the 82 columns after ID, in the catalogue's order, for device `index`
// of a ledger of `devices`.
class DeviceGenerator
{
public:
    explicit DeviceGenerator(int devices);
    ~DeviceGenerator();
    DeviceGenerator(const DeviceGenerator &) = delete;
    DeviceGenerator &operator=(const DeviceGenerator &) = delete;

    void fill(int index, std::vector<CellValue> &row) const;

private:
    using Cell = std::function<void(const SyntheticDevice &, CellValue &)>;
    SyntheticDevice draw(int index) const;

    int m_devices;
    int m_units;
    std::vector<Cell> m_cells;
};

} // namespace bench
