// The library that makes the precompiled header the Qt libraries share; it holds nothing itself.
namespace kelvane::detail {
int precompiledLibraryAnchor() { return 0; }
}  // namespace kelvane::detail
