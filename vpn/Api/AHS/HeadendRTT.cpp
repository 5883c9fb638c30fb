/*
 * Pairs a headend name with its metric and renders both for the logs.
 */
#include "Api/AHS/HeadendRTT.h"

#include <utility>

CHeadendRTT::CHeadendRTT(std::string headend, uint32_t rtt) : m_headend(std::move(headend)), m_rtt(rtt) {}

std::string CHeadendRTT::toString() const
{
    return "headend: " + m_headend + ", rtt: " + std::to_string(m_rtt);
}
