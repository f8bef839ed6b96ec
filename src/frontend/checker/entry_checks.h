// What a queue entry may read: the refusals of names it reads that its queue
// does not give it, shared by the entry reader and the assembly that checks
// what the entries expect from outside.
#pragma once

#include <string>
#include <string_view>

namespace checker {

// The refusals of what entry `verb` of `queue` reads: a name that is no pool
// or stage of the queue, one of its pools read as a number (`pool` its own
// name), one of its pools written `Q.p`, a device.
std::string not_its_own(std::string_view queue, std::string_view verb, std::string_view name);
std::string pool_as_number(std::string_view queue, std::string_view verb, std::string_view name,
                           std::string_view pool);
std::string own_pool_dotted(std::string_view queue, std::string_view verb, std::string_view name,
                            std::string_view pool);
std::string a_device(std::string_view queue, std::string_view verb, std::string_view name);

}  // namespace checker
