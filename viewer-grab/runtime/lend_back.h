#pragma once

// Lending a pooled object out so that it comes back to its pool when its last holder lets go.

#include <memory>

namespace kelm::runtime {

// `item` as a shared reference; when the last copy is gone, `give` of the owner takes it back,
// or it is deleted when the owner is gone by then (a pool may end before what it lent out).
template <typename T, typename Owner>
std::shared_ptr<T> lendBack(std::unique_ptr<T> item, std::weak_ptr<Owner> owner,
                            void (Owner::*give)(T*)) {
    return {item.release(), [owner = std::move(owner), give](T* lent) {
                if (const auto pool = owner.lock()) {
                    (pool.get()->*give)(lent);
                } else {
                    delete lent;
                }
            }};
}

}  // namespace kelm::runtime
