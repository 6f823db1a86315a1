// (being written)
namespace korvo {}
