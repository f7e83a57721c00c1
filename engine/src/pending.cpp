#include "pending.h"

namespace kelvane {

namespace pipeline {
}  // namespace pipeline

}  // namespace kelvane
