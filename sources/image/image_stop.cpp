/*
 * Keeps each thread's innermost stop flag in a thread-local pointer that each scope sets and
 * restores.
 */
#include "image/image_stop.h"

namespace {

thread_local const std::atomic<bool>* t_flag = nullptr;

}  // namespace

OImageStop::OImageStop(const std::atomic<bool>& flag) : m_previous(t_flag) { t_flag = &flag; }

OImageStop::~OImageStop() { t_flag = m_previous; }

bool OImageStop::isSet() { return t_flag != nullptr && t_flag->load(std::memory_order_relaxed); }
